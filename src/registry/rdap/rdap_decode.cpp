/*
 * Turns the text of a registry's RDAP answer into a network record, a matching nets entry and a
 * flat map of entity records. decode_rdap_answer is the path from raw bytes: a bounded parse, a
 * check for an error or rate-limit answer, then decode_ip_network, which walks the entities. The
 * walk stores links between entities as map keys, not nested copies, so a handle met in several
 * places ends up as one record. Handles left without a contact are listed in the result, and
 * merge_entity_answer can later put an entity answer into the same map, filling gaps without
 * replacing values already there.
 */
#include "registry/rdap/rdap_decode.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "common/ascii.h"
#include "common/utf8.h"
#include "registry/rdap/ip_range.h"
#include "registry/registry_failure.h"

namespace tarvelin::rdap {
namespace {

// A registry's own words in a failure text are cut here: the text is for a table cell.
constexpr std::size_t NOTICE_TEXT_LIMIT = 200;

// Real answers name a few dozen entities; past this many the rest is left out, which also keeps
// the work on a hostile answer linear.
constexpr std::size_t MAX_ENTITIES = 1000;
// Applied twice: to the roles read from one entity object and to the roles kept per handle.
// Together they hold the duplicate search in union_into to about 32 x 32 comparisons for each
// entity object.
constexpr std::size_t MAX_ROLES_READ = 32;

// A range that is not aligned may need many blocks; more than this is not a useful text.
constexpr std::size_t MAX_RANGE_BLOCKS = 64;

// Absent and non-string members both give nullopt, but an empty string comes back as a value;
// callers that care test for it or go through optional_text_or_null.
std::optional<std::string> string_member(const ValueTree& object, const char* key) {
    const ValueTree* v = find_member(object, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return v->get<std::string>();
}

// A scalar as the registry gave it; containers and absence give null.
ValueTree scalar_member(const ValueTree& object, const char* key) {
    const ValueTree* v = find_member(object, key);
    if (v == nullptr || v->is_structured()) return nullptr;
    return *v;
}

ValueTree optional_text_or_null(const std::optional<std::string>& text) {
    if (!text || text->empty()) return nullptr;
    return *text;
}

// The string elements of an array member, or of a lone string.
std::vector<std::string> strings_of(const ValueTree* v) {
    // A null pointer gives an empty list, so callers can pass the result of find_member straight
    // in.
    std::vector<std::string> out;
    if (v == nullptr) return out;
    if (v->is_string()) out.push_back(v->get<std::string>());
    if (v->is_array()) {
        for (const auto& e : *v) {
            if (e.is_string()) out.push_back(e.get<std::string>());
        }
    }
    return out;
}

// Empty parts keep their separators, so the blank line in {"a", "", "b"} survives a join with
// "\n".
std::string join(const std::vector<std::string>& parts, std::string_view sep) {
    std::string out;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out += sep;
        out += parts[i];
    }
    return out;
}

// Events without a text action are dropped; dates are passed on unparsed. When nothing remains the
// result is null and not an empty array, here as in the remarks, links and status decoders:
// fill_if_null takes a null as still open, so a later object with the same handle can supply the
// member.
ValueTree decode_events(const ValueTree& object) {
    const ValueTree* events = find_member(object, "events");
    if (events == nullptr || !events->is_array()) return nullptr;
    ValueTree out = ValueTree::array();
    for (const auto& e : *events) {
        const auto action = string_member(e, "eventAction");
        if (!action) continue;
        out.push_back({{"action", *action},
                       {"timestamp", scalar_member(e, "eventDate")},
                       {"actor", scalar_member(e, "eventActor")}});
    }
    return out.empty() ? ValueTree(nullptr) : out;
}

// Notices have the same shape as remarks, hence the key parameter. The lines of one description
// are joined into a single text; an entry without lines is kept with a null description, so its
// title is not lost.
ValueTree decode_remarks(const ValueTree& object, const char* key = "remarks") {
    const ValueTree* remarks = find_member(object, key);
    if (remarks == nullptr || !remarks->is_array()) return nullptr;
    ValueTree out = ValueTree::array();
    for (const auto& r : *remarks) {
        if (!r.is_object()) continue;
        const auto lines = strings_of(find_member(r, "description"));
        out.push_back(
            {{"title", scalar_member(r, "title")},
             {"description", lines.empty() ? ValueTree(nullptr) : ValueTree(join(lines, "\n"))}});
    }
    return out.empty() ? ValueTree(nullptr) : out;
}

// A link without a text href is dropped, while a missing rel merely becomes null.
ValueTree decode_links(const ValueTree& object) {
    const ValueTree* links = find_member(object, "links");
    if (links == nullptr || !links->is_array()) return nullptr;
    ValueTree out = ValueTree::array();
    for (const auto& l : *links) {
        const auto href = string_member(l, "href");
        if (!href) continue;
        out.push_back({{"rel", scalar_member(l, "rel")}, {"href", *href}});
    }
    return out.empty() ? ValueTree(nullptr) : out;
}

// A lone string is accepted as well and becomes a list of one.
ValueTree status_of(const ValueTree& object) {
    const auto values = strings_of(find_member(object, "status"));
    if (values.empty()) return nullptr;
    return values;
}

// The date of the first event of that action.
ValueTree event_date(const ValueTree& object, std::string_view action) {
    const ValueTree* events = find_member(object, "events");
    if (events == nullptr || !events->is_array()) return nullptr;
    for (const auto& e : *events) {
        const auto a = string_member(e, "eventAction");
        // The action is lower-cased before comparing, so callers must pass theirs in lower case.
        // The first match ends the search even if it has no date; the result is then null.
        if (a && ascii_lower(*a) == action) return scalar_member(e, "eventDate");
    }
    return nullptr;
}

// A registry address in canonical form, or the text as given when it cannot be read.
std::optional<std::string> address_text(const ValueTree& object, const char* key) {
    auto text = string_member(object, key);
    if (!text) return std::nullopt;
    if (const auto a = parse_registry_address(*text)) return a->canonical();
    return text;
}

// Prefers the blocks the registry lists itself in cidr0_cidrs and works them out from the start
// and end addresses when none of those can be read. One readable listed block is enough to skip
// the fallback.
ValueTree cidr_of(const ValueTree& network) {
    std::vector<std::string> blocks;
    const ValueTree* cidr0 = find_member(network, "cidr0_cidrs");
    if (cidr0 != nullptr && cidr0->is_array()) {
        for (const auto& c : *cidr0) {
            auto prefix = string_member(c, "v4prefix");
            if (!prefix) prefix = string_member(c, "v6prefix");
            const ValueTree* length = find_member(c, "length");
            // An entry needs both a prefix and an integer length; an incomplete one is skipped
            // without giving up on its neighbours.
            if (!prefix || length == nullptr || !length->is_number_integer()) continue;
            if (const auto text = cidr_text(*prefix, length->get<long long>())) {
                blocks.push_back(*text);
            }
        }
    }
    if (blocks.empty()) {
        const auto start = string_member(network, "startAddress");
        const auto end = string_member(network, "endAddress");
        const auto a = start ? parse_registry_address(*start) : std::nullopt;
        const auto b = end ? parse_registry_address(*end) : std::nullopt;
        if (a && b) {
            blocks = range_to_cidrs(*a, *b);
            // 64 computed blocks are still joined into a text, 65 give null. The limit does not
            // apply to blocks the registry listed itself.
            if (blocks.size() > MAX_RANGE_BLOCKS) blocks.clear();
        }
    }
    if (blocks.empty()) return nullptr;
    return join(blocks, ", ");
}

// Needs both ends, otherwise null. An end that cannot be parsed still appears, in the registry's
// own spelling, because address_text falls back to the text as given.
ValueTree range_of(const ValueTree& network) {
    const auto start = address_text(network, "startAddress");
    const auto end = address_text(network, "endAddress");
    if (!start || !end) return nullptr;
    return *start + " - " + *end;
}

// Flattens the description lines of all remarks into one text and leaves out their titles; the
// structured form, titles included, comes from decode_remarks.
ValueTree description_of(const ValueTree& network) {
    std::vector<std::string> lines;
    const ValueTree* remarks = find_member(network, "remarks");
    if (remarks != nullptr && remarks->is_array()) {
        for (const auto& r : *remarks) {
            for (auto& line : strings_of(find_member(r, "description"))) lines.push_back(line);
        }
    }
    if (lines.empty()) return nullptr;
    return join(lines, "\n");
}

// --- jCard -------------------------------------------------------------------------------

std::optional<std::string> jcard_text(const ValueTree& property) {
    // A jCard property is an array of name, parameters, value type and value, so the value sits at
    // index 3. Structured values give nullopt here; jcard_address reads those of an adr.
    if (property.size() < 4) return std::nullopt;
    const ValueTree& value = property[3];
    if (value.is_string()) return value.get<std::string>();
    return std::nullopt;
}

// Several types become one text: ["work", "voice"] gives "work,voice". Reads index 1 unchecked, so
// the caller must have tested the property's size, as decode_jcard does.
ValueTree jcard_type(const ValueTree& property) {
    const ValueTree& params = property[1];
    const auto types = strings_of(find_member(params, "type"));
    if (types.empty()) return nullptr;
    return join(types, ",");
}

// An adr value: the label parameter when given, else the non-empty components line by line.
std::optional<std::string> jcard_address(const ValueTree& property) {
    if (const auto label = string_member(property[1], "label")) return label;
    if (property.size() < 4) return std::nullopt;
    std::vector<std::string> parts;
    const ValueTree& value = property[3];
    if (value.is_string()) parts.push_back(value.get<std::string>());
    if (value.is_array()) {
        for (const auto& component : value) {
            // A component may be a string or itself a list of strings; strings_of takes both. For
            // example ["", "", ["Floor 2", "1 Main St"], "Town", "", "", ""] gives three lines:
            // Floor 2, 1 Main St, Town.
            for (auto& s : strings_of(&component)) {
                if (!s.empty()) parts.push_back(s);
            }
        }
    }
    if (parts.empty()) return std::nullopt;
    return join(parts, "\n");
}

// --- entities ----------------------------------------------------------------------------

// Adds the items that `target` lacks, while it holds fewer than `limit`: each addition searches
// the whole array, so the bound keeps the work per call bounded too.
void union_into(ValueTree& target, const std::vector<std::string>& items,
                std::size_t limit = MAX_ENTITIES) {
    // A null target becomes an empty array even when there are no items to add, so the member ends
    // up as a list in either case.
    if (!target.is_array()) target = ValueTree::array();
    for (const auto& item : items) {
        if (target.size() >= limit) return;
        if (std::find(target.begin(), target.end(), ValueTree(item)) == target.end()) {
            target.push_back(item);
        }
    }
}

// An entity without a usable handle gets a made-up key numbered from the map's size: with 4
// records present it is "(no handle) 5". Since the walk adds records and removes none, the next
// made-up key has a higher number. Compute the key right before the add that uses it.
std::string entity_key(const ValueTree& entity, const ValueTree& objects) {
    if (auto handle = string_member(entity, "handle"); handle && !handle->empty()) return *handle;
    return "(no handle) " + std::to_string(objects.size() + 1);
}

// The first non-null value wins as a whole. If a handle's first object has events, those of a
// second object are ignored, not appended.
void fill_if_null(ValueTree& record, const char* key, ValueTree value) {
    if (record[key].is_null() && !value.is_null()) record[key] = std::move(value);
}

// Walks entity objects into `objects`, reading at most MAX_ENTITIES of them (a hostile answer
// cannot make the walk slow) and keeping at most MAX_ROLES_READ roles for each handle, however
// often the handle is met.
struct EntityWalk {
    // Borrowed from the caller and may already hold records, as it does when merge_entity_answer
    // adds to a finished decode.
    ValueTree& objects;
    // Counts entity objects, repeats of a known handle included, at all nesting levels of this
    // walk. It starts at zero for each new EntityWalk.
    std::size_t visited = 0;

    // Merges one entity object under `key` (a handle met twice keeps one record with the roles
    // of both), then walks its own entities. Returns the key; nullopt once the bound is reached.
    std::optional<std::string> add(const ValueTree& entity, const std::string& key) {
        // Tested before anything is stored, so a refused entity leaves no trace in the map. As
        // nested calls share the counter, it also limits how deep the recursion can go.
        if (visited >= MAX_ENTITIES) return std::nullopt;
        ++visited;
        if (!objects.contains(key)) {
            // False for a made-up key, and for a new record whose entity names a handle other than
            // the key. The record's handle is then null, which keeps it off the without_contact
            // list in decode_ip_network.
            const bool own_handle = string_member(entity, "handle").value_or("") == key;
            objects[key] = {{"handle", own_handle ? ValueTree(key) : ValueTree(nullptr)},
                            {"roles", ValueTree::array()},
                            {"contact", nullptr},
                            {"status", nullptr},
                            {"events", nullptr},
                            {"remarks", nullptr},
                            {"links", nullptr},
                            {"entities", ValueTree::array()}};
        }
        auto roles = strings_of(find_member(entity, "roles"));
        if (roles.size() > MAX_ROLES_READ) roles.resize(MAX_ROLES_READ);
        ValueTree& record = objects[key];
        // A handle met first with ["abuse"] and then with ["abuse", "technical"] ends with
        // ["abuse", "technical"]: new roles are appended, known ones keep their place.
        union_into(record["roles"], roles, MAX_ROLES_READ);
        if (const ValueTree* card = find_member(entity, "vcardArray")) {
            // A malformed card decodes to null and leaves the contact open for a later card under
            // the same handle.
            fill_if_null(record, "contact", decode_jcard(*card));
        }
        fill_if_null(record, "status", status_of(entity));
        fill_if_null(record, "events", decode_events(entity));
        fill_if_null(record, "remarks", decode_remarks(entity));
        fill_if_null(record, "links", decode_links(entity));

        const ValueTree* nested = find_member(entity, "entities");
        if (nested != nullptr && nested->is_array()) {
            std::vector<std::string> children;
            for (const auto& child : *nested) {
                if (!child.is_object()) continue;
                // The parent is already in the map here, so its unnamed child is numbered after
                // it: "(no handle) 2" under "(no handle) 1". An entity nested in one with the same
                // handle makes the record list its own key, so code that follows these keys must
                // be ready for cycles.
                if (auto added = add(child, entity_key(child, objects))) children.push_back(*added);
            }
            // Walking the children may have moved the records: look this one up again.
            union_into(objects[key]["entities"], children);
        }
        return key;
    }
};

// Compares in lower case and matches parts of words too, so "Rate Limited" counts.
bool mentions_rate_limit(const std::string& text) {
    const std::string t = ascii_lower(text);
    return t.find("rate limit") != std::string::npos ||
           t.find("too many requests") != std::string::npos;
}

// nullopt means the answer has no errorCode and is not an error object; 0 means there is one that
// could not be read. Callers must therefore test for presence, not for a non-zero value.
std::optional<long> error_code_of(const ValueTree& answer) {
    const ValueTree* code = find_member(answer, "errorCode");
    if (code == nullptr) return std::nullopt;
    if (code->is_number_integer()) return code->get<long>();
    if (code->is_string()) {
        const auto text = code->get<std::string>();
        // At most five digits reach stol, so it cannot overflow or throw: "404" gives 404, while
        // "1234567" and "4x4" fall through to 0.
        if (!text.empty() && text.size() < 6 &&
            std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return std::stol(text);
        }
    }
    return 0;  // present but unreadable: still an error object
}

}  // namespace

// Sorts an answer into error, rate limit or neither. An errorCode decides first; without one,
// notices are searched for rate-limit wording unless the answer describes a network.
RegistryNotice registry_notice(const ValueTree& answer) {
    RegistryNotice notice;
    if (!answer.is_object()) return notice;
    std::vector<std::string> words;
    if (auto title = string_member(answer, "title")) words.push_back(*title);
    for (auto& line : strings_of(find_member(answer, "description"))) words.push_back(line);
    if (const auto code = error_code_of(answer)) {
        notice.kind =
            *code == 429 ? RegistryNotice::Kind::RateLimited : RegistryNotice::Kind::Error;
        notice.code = *code;
        notice.text = truncate_code_points(join(words, " "), NOTICE_TEXT_LIMIT);
        // The wording overrides the code: a 403 titled "Too many requests" is reported as a rate
        // limit.
        if (mentions_rate_limit(notice.text)) notice.kind = RegistryNotice::Kind::RateLimited;
        return notice;
    }
    const bool has_network = find_member(answer, "startAddress") != nullptr ||
                             string_member(answer, "objectClassName").value_or("") == "ip network";
    // Must come before the search through the notices: a real network answer may mention a rate
    // limit in its terms, and would otherwise be reported as a refusal.
    if (has_network) return notice;
    const ValueTree* notices = find_member(answer, "notices");
    if (notices == nullptr || !notices->is_array()) return notice;
    for (const auto& n : *notices) {
        std::vector<std::string> parts;
        if (auto title = string_member(n, "title")) parts.push_back(*title);
        for (auto& line : strings_of(find_member(n, "description"))) parts.push_back(line);
        const std::string text = join(parts, " ");
        // The full text is searched and cut afterwards, so wording past the cut still counts.
        if (mentions_rate_limit(text)) {
            notice.kind = RegistryNotice::Kind::RateLimited;
            notice.text = truncate_code_points(text, NOTICE_TEXT_LIMIT);
            return notice;
        }
    }
    return notice;
}

// Gives null for a card of the wrong shape, otherwise an object with all seven members, even if
// each is null. Such an empty contact still counts as a contact, so the entity is not listed in
// without_contact.
ValueTree decode_jcard(const ValueTree& vcard_array) {
    if (!vcard_array.is_array() || vcard_array.size() < 2 || !vcard_array[1].is_array()) {
        return nullptr;
    }
    ValueTree contact = {{"name", nullptr},  {"kind", nullptr},  {"address", nullptr},
                         {"phone", nullptr}, {"email", nullptr}, {"role", nullptr},
                         {"title", nullptr}};
    ValueTree addresses = ValueTree::array();
    ValueTree phones = ValueTree::array();
    ValueTree emails = ValueTree::array();
    for (const auto& property : vcard_array[1]) {
        // The size test here is what lets the jCard helpers read indexes 1 and 3.
        if (!property.is_array() || property.size() < 4 || !property[0].is_string()) continue;
        const std::string name = ascii_lower(property[0].get<std::string>());
        if (name == "fn" || name == "kind" || name == "role" || name == "title") {
            const char* key = name == "fn" ? "name" : name.c_str();
            // An empty or non-text value leaves the member null, so a later property of the same
            // name can still fill it; after that, repeats are ignored. Addresses, phones and
            // emails collect every readable property instead.
            if (contact[key].is_null()) contact[key] = optional_text_or_null(jcard_text(property));
        } else if (name == "email" || name == "tel") {
            const auto value = jcard_text(property);
            if (!value) continue;
            (name == "email" ? emails : phones)
                .push_back({{"type", jcard_type(property)}, {"value", *value}});
        } else if (name == "adr") {
            const auto value = jcard_address(property);
            if (!value) continue;
            addresses.push_back({{"type", jcard_type(property)}, {"value", *value}});
        }
    }
    // Empty lists are not stored, so a contact without addresses has null there, not [].
    if (!addresses.empty()) contact["address"] = std::move(addresses);
    if (!phones.empty()) contact["phone"] = std::move(phones);
    if (!emails.empty()) contact["email"] = std::move(emails);
    return contact;
}

// Fails on a non-object or on an object of another class; a missing objectClassName is let
// through. Past those checks it succeeds, with null for whatever the registry left out, so ok does
// not promise that any one member is present.
DecodedNetwork decode_ip_network(const ValueTree& answer) {
    DecodedNetwork out;
    if (!answer.is_object()) {
        out.error = "bad RDAP answer: not a JSON object";
        return out;
    }
    if (const auto cls = string_member(answer, "objectClassName"); cls && *cls != "ip network") {
        out.error = "bad RDAP answer: a '" + *cls + "' object, not an ip network";
        return out;
    }
    const ValueTree cidr = cidr_of(answer);
    const ValueTree range = range_of(answer);
    const ValueTree created = event_date(answer, "registration");
    const ValueTree updated = event_date(answer, "last changed");

    // Member by member, in this order: no temporary pair is built per member.
    ValueTree& n = out.network;
    n["handle"] = scalar_member(answer, "handle");
    n["name"] = scalar_member(answer, "name");
    n["start_address"] = optional_text_or_null(address_text(answer, "startAddress"));
    n["end_address"] = optional_text_or_null(address_text(answer, "endAddress"));
    n["cidr"] = cidr;
    n["range"] = range;
    n["ip_version"] = scalar_member(answer, "ipVersion");
    n["type"] = scalar_member(answer, "type");
    n["country"] = scalar_member(answer, "country");
    n["parent_handle"] = scalar_member(answer, "parentHandle");
    n["status"] = status_of(answer);
    n["created"] = created;
    n["updated"] = updated;
    n["remarks"] = decode_remarks(answer);
    n["notices"] = decode_remarks(answer, "notices");
    n["events"] = decode_events(answer);
    n["links"] = decode_links(answer);
    n["port43"] = scalar_member(answer, "port43");

    ValueTree net = ValueTree::object();
    // Copied from the network record, not decoded again, so both views of the network agree.
    net["name"] = n["name"];
    net["handle"] = n["handle"];
    net["cidr"] = cidr;
    net["range"] = range;
    net["description"] = description_of(answer);
    net["country"] = n["country"];
    net["created"] = created;
    net["updated"] = updated;
    out.nets.push_back(std::move(net));

    const ValueTree* entities = find_member(answer, "entities");
    if (entities != nullptr && entities->is_array()) {
        std::vector<std::string> top;
        // One walk serves all top-level entities, so the entity bound holds for the whole answer,
        // not for each branch.
        EntityWalk walk{out.objects};
        for (const auto& entity : *entities) {
            if (!entity.is_object()) continue;
            if (auto added = walk.add(entity, entity_key(entity, out.objects))) {
                top.push_back(*added);
            }
        }
        // Lists the keys of the top-level entities; nested ones are reached through the entities
        // member of their parent's record.
        union_into(out.entities, top);
    }
    for (const auto& [key, record] : out.objects.items()) {
        // Runs after the whole walk, since a later object with the same handle may have brought
        // the card. The handle test leaves out made-up keys, which no registry could look up.
        if (record["contact"].is_null() && record["handle"].is_string()) {
            out.without_contact.push_back(key);
        }
    }
    out.ok = true;
    return out;
}

DecodedNetwork decode_rdap_answer(std::string_view body, std::size_t max_bytes) {
    DecodedNetwork out;
    const ParsedJson parsed = parse_bounded_json(body, {.max_bytes = max_bytes});
    if (!parsed.ok) {
        out.error = "bad RDAP answer: " + parsed.error;
        return out;
    }
    // Must run before decode_ip_network, which accepts an object without a class and would turn a
    // bare error object into a successful network full of nulls.
    const RegistryNotice notice = registry_notice(parsed.value);
    if (notice.kind == RegistryNotice::Kind::RateLimited) {
        out.error = std::string(RATE_LIMITED_TEXT) + ": " + notice.text;
        // Set apart from the error text so that callers can tell a rate limit from other failures
        // without reading words.
        out.rate_limited = true;
        return out;
    }
    if (notice.kind == RegistryNotice::Kind::Error) {
        // Code 404 with the title "Not Found" gives "the registry answered with error 404: Not
        // Found"; an unreadable code shows as 0.
        out.error = "the registry answered with error " + std::to_string(notice.code) +
                    (notice.text.empty() ? "" : ": " + notice.text);
        return out;
    }
    return decode_ip_network(parsed.value);
}

// On false the map is unchanged: each refusal comes before the walk, and a fresh walk always
// accepts its first entity. True means the answer was merged, not that it brought a contact.
bool merge_entity_answer(ValueTree& objects, const std::string& handle, const ValueTree& answer) {
    if (!answer.is_object()) return false;
    if (const auto cls = string_member(answer, "objectClassName"); cls && *cls != "entity") {
        return false;
    }
    if (error_code_of(answer)) return false;
    EntityWalk walk{objects};
    // Stored under the handle passed in, even if the answer names another, so the data reaches the
    // record that was incomplete. Entities nested in the answer are added to the same map.
    return walk.add(answer, handle).has_value();
}

}  // namespace tarvelin::rdap
