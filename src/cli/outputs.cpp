#include "cli/outputs.h"

#include <sys/stat.h>

#include <iostream>

#include "cli/diagnostics.h"
#include "common/text_file.h"

namespace tarvelin::cli {

bool same_file(const std::string& output, const std::string& input) {
    if (output == STDOUT_NAME || input == STDOUT_NAME) return false;
    struct stat out {};
    struct stat in {};
    if (::stat(output.c_str(), &out) != 0 || ::stat(input.c_str(), &in) != 0) return false;
    return out.st_dev == in.st_dev && out.st_ino == in.st_ino;
}

bool write_output(const std::string& path, const std::string& text) {
    if (path == STDOUT_NAME) {
        std::cout << text << std::flush;
        return true;
    }
    if (const auto failure = write_file_atomic(path, text)) {
        report_error("cannot write " + *failure);
        return false;
    }
    return true;
}

}  // namespace tarvelin::cli
