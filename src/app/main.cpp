// The window program; its command line: tarvelin --help.
#include "app/program.h"

int main(int argc, char** argv) {
    return tarvelin::program_main(argc, argv);
}
