/*
 * Asks for the RDAP record of one address and then for its system whois, also when RDAP gave an
 * error, and turns both into kept results and shown text. Rows and JSON are built on the worker
 * and moved into closures, and the last results are written only inside those closures. The order
 * of the posts matters: the display is emptied before anything new is shown, and the whois text is
 * appended after the JSON. An exception skips the steps still to come, but updates already posted
 * stand.
 */
#include "app/tasks/registry_task.h"

#include <algorithm>
#include <cstddef>
#include <exception>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "app/text_cut.h"
#include "common/json_text.h"
#include "common/timestamps.h"
#include "export/sources.h"
#include "registry/whois_engine.h"

namespace tarvelin {
namespace {

// Beyond these the records stay in the JSON text only, which keeps the table at 306 rows.
constexpr std::size_t SHOWN_NETS = 25;
constexpr std::size_t SHOWN_CONTACTS = 25;

// A member, or null when it is missing.
const ValueTree& member(const ValueTree& object, const char* key) {
    // One shared null stands for every missing key, so the reference stays valid after the call
    // and lookups can be nested without checks. A member that is found is not copied, so `object`
    // must outlive the reference.
    static const ValueTree none;
    const ValueTree* found = find_member(object, key);
    return found == nullptr ? none : *found;
}

// The leading line breaks end the JSON text, which may lack a final one, and leave a blank line
// before the rule.
std::string whois_banner() {
    const std::string rule(78, '=');
    return "\n\n" + rule + "\nSYSTEM WHOIS\n" + rule + "\n";
}

// The six highlight rows. `ip` is shown as typed (brackets or port included), not canonical.
std::vector<DisplayRow> highlight_rows(const std::string& ip, const ValueTree& summary) {
    const ValueTree& query = member(summary, "query");
    return {
        {"highlight.ip", ip},
        {"highlight.best_cidr", best_cidr_text(summary)},
        {"highlight.asn", text_form(member(query, "asn"))},
        {"highlight.asn_registry", text_form(member(query, "asn_registry"))},
        {"highlight.asn_country", text_form(member(query, "asn_country_code"))},
        {"highlight.asn_description", text_form(member(query, "asn_description"))},
    };
}

// Flattens at most `limit` records, passing each a prefix made of its name and index: the second
// net gets "nets[1].". Records that are missing arrive as null, are no array and add no rows.
void add_record_rows(std::vector<DisplayRow>& rows, const ValueTree& records, const char* name,
                     std::size_t limit) {
    if (!records.is_array()) return;
    const std::size_t n = std::min(records.size(), limit);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<DisplayRow> more =
            _flatten_dict(records[i], std::string(name) + "[" + std::to_string(i) + "].");
        rows.insert(rows.end(), std::make_move_iterator(more.begin()),
                    std::make_move_iterator(more.end()));
    }
}

}  // namespace

void registry_lookup_step(const TaskContext& task, const std::string& ip) {
    const UiTarget<RegistryView>& view = task.views.registry;
    try {
        task.set_status("Running RDAP/WHOIS...", true);
        // As typed: a port or brackets show in the log; the engine drops them.
        task.log("RDAP lookup: " + ip);
        WhoisResult result = task.who->lookup_rdap(ip, task.refresh);
        // Depends on the origin alone, so an error answered from the cache is logged as cached
        // too.
        if (result.origin.from_cache) {
            task.log("RDAP answer from the registry cache, fetched " + result.origin.fetched_at);
        }
        // Looked at after the lookup, so that a store which broke during it is reported in this
        // step; there may be no store at all.
        if (const CacheUse& cache = task.who->cache(); cache.store && cache.store->broken()) {
            task.log(cache.store->warning(), "WARN");
        }
        // A failure that did not come from the cache has no origin to tell; its empty line still
        // goes to the view below.
        std::string origin_line = result.ok || result.origin.from_cache
                                      ? answer_origin_line(result.origin, cache_now())
                                      : std::string();
        // Moved out of the result, so from here on only these two locals may be read, not
        // result.summary or result.raw.
        ValueTree summary = result.summary.is_null() ? empty_object() : std::move(result.summary);
        ValueTree raw = result.raw.is_null() ? empty_object() : std::move(result.raw);

        // Rows and text are made here from the result, never read back from the last
        // results, which a Clear may have emptied meanwhile.
        std::vector<DisplayRow> rows;
        std::string json;
        // Has to come before the first post, which moves `summary` and `raw` away.
        if (result.ok) {
            rows = highlight_rows(ip, summary);
            add_record_rows(rows, member(summary, "nets"), "nets", SHOWN_NETS);
            add_record_rows(rows, member(summary, "contacts"), "contacts", SHOWN_CONTACTS);
            json = safe_json(raw);
        }

        ValueTree source =
            registry_source_value(result.ok, result.kind, result.error, result.origin);
        view.post([summary = std::move(summary), raw = std::move(raw), failure = result.kind,
                   attempts = result.attempts,
                   source = std::move(source)](RegistryView&, WindowContext& context) {
            // The five fields change in one closure, so UI code never finds the summary of one
            // address beside the source of another.
            context.last_results().who_summary = summary;
            context.last_results().who_raw = raw;
            context.last_results().who_failure = failure;
            context.last_results().who_attempts = attempts;
            context.last_results().who_source = source;
        });
        view.post(
            [origin_line = std::move(origin_line)](RegistryView& tab, WindowContext& context) {
                tab.clear_shown();
                tab.show_source(origin_line);
                // Cleared together with the display, so the whois answer of the previous address
                // is not kept beside the new RDAP record while the whois lookup runs.
                context.last_results().system_whois.clear();
                context.last_results().whois_source = nullptr;
            });

        if (result.ok) {
            view.post([rows = std::move(rows)](RegistryView& tab) { tab.show_rows(rows); });
            view.post([text = std::move(json)](RegistryView& tab) mutable {
                tab.show_raw(std::move(text));
            });
            task.set_status("RDAP lookup complete.", true);
        } else if (result.kind == RegistryFailure::SpecialPurpose) {
            // Not a failure: the address is not routed, so no registry is asked.
            view.post([error = result.error](RegistryView& tab) {
                tab.show_rows({{"not asked", error}});
            });
            task.log("RDAP not asked: " + result.error);
            task.set_status(
                "Private or special-purpose address: no registry asked; trying system "
                "whois...",
                true);
        } else {
            view.post([error = result.error](RegistryView& tab) {
                tab.show_rows({{"error", error}});
            });
            task.log("RDAP error: " + result.error, "WARN");
            task.set_status("RDAP failed, trying system whois...", true);
        }

        // Reached from all three branches above, since an RDAP error does not end the step.
        SystemWhoisResult whois = task.who->lookup_system_whois(ip);
        // Kept for a failed whois as well, whose text then tells why; system_whois itself stays
        // empty in that case.
        view.post([source = whois_source_value(true, whois.ok, now_utc_iso(), whois.text)](
                      RegistryView&, WindowContext& context) {
            context.last_results().whois_source = source;
        });
        if (whois.ok) {
            view.post([text = whois.text](RegistryView&, WindowContext& context) mutable {
                context.last_results().system_whois = std::move(text);
            });
            task.log("System WHOIS collected.");
        } else {
            task.log("System WHOIS not available: " + log_text(whois.text), "WARN");
        }

        // The box shows the head of a huge answer; the kept answer above is whole.
        if (whois.ok) {
            // Appended, so the JSON shown before stays; after an RDAP error the area was emptied
            // and the banner comes first.
            view.post([text = whois_banner() + shown_whois_text(whois.text)](
                          RegistryView& tab) mutable { tab.append_raw(std::move(text)); });
        }
        // Needs both outcomes, so it is set only once the whois has ended.
        task.set_status(registry_step_status(result.ok, result.kind, whois.ok));
    } catch (const std::exception& e) {
        task.log(std::string("WHOIS worker exception: ") + e.what(), "ERROR");
        task.set_status("CIDR / RDAP / WHOIS failed.");
    } catch (...) {
        task.log("WHOIS worker exception: unknown failure", "ERROR");
        task.set_status("CIDR / RDAP / WHOIS failed.");
    }
}

}  // namespace tarvelin
