// The window program: no command line, no environment, no settings.
#include "app/program.h"

int main() {
    return tarvelin::run_program();
}
