// The command-line program: every subcommand lives in the tarvelin_cli library.
#include "cli/cli.h"

int main(int argc, char** argv) {
    return tarvelin::cli::run_cli(argc, argv);
}
