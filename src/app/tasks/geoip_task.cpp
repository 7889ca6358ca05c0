/*
 * Turns one GeoIP answer into a fixed series of view updates: lookup and flattening happen on the
 * worker, while what touches the tab or the last results travels in a posted closure.
 */
#include "app/tasks/geoip_task.h"

#include <exception>
#include <utility>

#include "geo/geoip_engine.h"

namespace tarvelin {

void geoip_lookup_step(const TaskContext& task, const std::string& ip) {
    const UiTarget<GeoipView>& view = task.views.geoip;
    try {
        task.set_status("Running GeoIP lookup...", true);
        // As typed: a port or brackets show in the log; the engine drops them.
        task.log("GeoIP lookup: " + ip);
        GeoIPResult result = task.geo->lookup(ip);
        // A null record becomes an empty object, so the record of an earlier address is replaced
        // even when this lookup failed.
        ValueTree details = result.details.is_null() ? empty_object() : std::move(result.details);

        // Copied into the closure, not moved, because the rows below are still made from it.
        view.post([details](GeoipView& tab, WindowContext& context) {
            context.last_results().geo = details;
            tab.show_place(context.last_results().geo);
        });
        view.post([](GeoipView& tab) { tab.clear_rows(); });

        // The table has already been told to empty, so the error row stands alone.
        if (!result.ok) {
            view.post([error = result.error](GeoipView& tab) {
                tab.show_rows({{"error", error}});
            });
            task.log("GeoIP error: " + result.error, "WARN");
            task.set_status("GeoIP lookup completed with warnings.");
            return;
        }

        view.post([rows = _flatten_dict(details)](GeoipView& tab) { tab.show_rows(rows); });
        task.set_status("GeoIP lookup complete.");
    } catch (const std::exception& e) {
        task.log(std::string("GeoIP worker exception: ") + e.what(), "ERROR");
        task.set_status("GeoIP lookup failed.");
    } catch (...) {
        task.log("GeoIP worker exception: unknown failure", "ERROR");
        task.set_status("GeoIP lookup failed.");
    }
}

}  // namespace tarvelin
