#include <system_error>
#include <utility>

#include "analysis_engine/analysis_engine.h"
#include "common/address.h"
#include "common/text_file.h"
#include "common/utf8.h"

namespace tarvelin {

AnalysisEngine::AnalysisEngine(std::filesystem::path assets_dir_in)
    : assets_dir(std::move(assets_dir_in)),
      exit_list_path(assets_dir / EXIT_LIST_FILE_NAME),
      _exit_set(_load_exit_set()) {}

std::unordered_set<std::string> AnalysisEngine::_load_exit_set() const {
    std::unordered_set<std::string> exits;
    // Only a regular file is read: a FIFO or a device under that name would block the start
    // of the program or never end.
    std::error_code ec;
    if (!std::filesystem::is_regular_file(exit_list_path, ec) || ec) return exits;
    const ReadResult file = read_text_file(exit_list_path.string());
    if (!file.ok) return exits;
    for (const std::string& raw_line : split_lines(file.text)) {
        const std::string line = trim_unicode(raw_line);
        if (line.empty() || line.front() == '#') continue;
        if (auto canonical = parse_ip(line)) exits.insert(std::move(*canonical));
    }
    return exits;
}

}  // namespace tarvelin
