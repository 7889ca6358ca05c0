/*
 * Runs the analysis engine on the address entry and the kept lookup records, then stores the
 * result and passes it to the view.
 */
#include "app/tasks/analysis_task.h"

#include <exception>
#include <optional>
#include <string>

#include "analysis_engine/analysis_engine.h"
#include "common/address.h"
#include "common/utf8.h"

namespace tarvelin {
namespace {

// Gives the engine an empty object in place of a null record. The result is a reference, either to
// the static or to the argument, which must outlive its use.
const ValueTree& record_or_empty(const ValueTree& record) {
    static const ValueTree EMPTY = empty_object();
    return record.is_null() ? EMPTY : record;
}

}  // namespace

void recompute_analysis(WindowContext& context, AnalysisView& view) {
    const std::string text = trim_unicode(context.address().get().toStdString());
    if (text.empty()) return;
    const std::optional<std::string> ip = try_validate_ip(text);
    if (!ip) return;
    try {
        LastResults& last = context.last_results();
        const AnalysisResult result = context.analysis->analyze_ip(
            *ip, record_or_empty(last.geo), record_or_empty(last.who_summary));
        // Replaced only once the analysis succeeds, so a throw from the engine leaves the previous
        // record.
        last.analysis = result.to_value();
        view.show_analysis(last.analysis);
    } catch (const std::exception& e) {
        context.log(std::string("Analysis compute failed: ") + e.what(), "ERROR");
    } catch (...) {
        context.log("Analysis compute failed: unknown failure", "ERROR");
    }
}

}  // namespace tarvelin
