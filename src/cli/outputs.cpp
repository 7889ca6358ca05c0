#include "cli/outputs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>

#include "cli/diagnostics.h"
#include "common/output_check.h"
#include "common/text_file.h"

namespace tarvelin::cli {

bool same_file(const std::string& output, const std::string& input) {
    if (output == STDOUT_NAME || input == STDOUT_NAME) return false;
    return tarvelin::same_file(output, input);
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

std::optional<std::string> output_refusal(const std::string& path) {
    if (path == STDOUT_NAME) return std::nullopt;
    return tarvelin::output_refusal(path);
}

}  // namespace tarvelin::cli
