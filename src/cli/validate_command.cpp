// validate: the canonical text of each address, by the program's own address rules.
#include <iostream>

#include "cli/cli.h"
#include "cli/commands.h"
#include "cli/diagnostics.h"
#include "cli/input_text.h"

namespace tarvelin::cli {

int run_validate(const std::vector<std::string>& texts) {
    const ItemsResult items = arguments_or_stdin_lines(texts);
    if (!items.ok) {
        report_error(items.error);
        return EXIT_FAILED;
    }
    int status = EXIT_OK;
    for (const std::string& text : items.items) {
        // Each answer in input order, also when the two streams meet on one terminal.
        if (const auto canonical = validate_or_report(text)) {
            std::cout << *canonical << '\n' << std::flush;
        } else {
            status = EXIT_FAILED;
        }
    }
    return status;
}

}  // namespace tarvelin::cli
