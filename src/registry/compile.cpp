/*
 * Turns the YAML text of one table into a core::Table, adding every fault it finds to a shared
 * problem list instead of stopping at the first. TableCompiler carries the source name, the known
 * field keys and that list through the field and rate checks, and each problem it adds starts with
 * the source. compile_table runs the header, match, layout, instance, field and write checks in
 * that order, and returns a table only when none of them added a problem. compile_table_text
 * compiles one text against a registry's fields and then runs the bundle check on a bundle holding
 * that table alone.
 */
#include "registry/compile.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/core.hpp"
#include "registry/expr_parse.hpp"
#include "registry/table_file.hpp"
#include "registry/writes.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace movra::registry {
namespace {

constexpr std::size_t MAX_ID_BYTES = 60;
constexpr std::size_t MAX_PART_NAME_BYTES = 60;
// Inclusive bounds for stale_after_ms: 500 and 60000 pass, while 499 and 60001 are refused.
constexpr std::uint64_t MIN_STALE_MS = 500;
constexpr std::uint64_t MAX_STALE_MS = 60000;

// "a, b or c".
std::string either(std::span<const std::string_view> words) {
    // Each word after the first gets a separator: ", " before a middle word and " or " before the
    // last. So {a, b, c} gives "a, b or c", {a, b} gives "a or b", one word stands alone, and no
    // words give "".
    std::string out;
    for (std::size_t i = 0; i < words.size(); ++i)
        out += fmt::format("{}{}", i == 0 ? "" : i + 1 == words.size() ? " or " : ", ", words[i]);
    return out;
}

// 1 to `max` bytes of lower-case ASCII letters, digits and `extra`, the first a letter.
bool is_word(std::string_view s, std::size_t max, char extra) {
    // The length is counted in bytes and the first byte must be a lower-case letter, so `extra`
    // may come anywhere after it, even last: "a-" passes, while "-a" and "1a" fail.
    if (s.empty() || s.size() > max || !text::is_ascii_lower(s.front())) return false;
    return std::all_of(s.begin(), s.end(),
                       [&](char c) { return text::is_ascii_lower(c) || text::is_ascii_digit(c) || c == extra; });
}

// The checks of one table: the problems found so far and the names expressions may see.
class TableCompiler {
public:
    TableCompiler(std::string_view source, const std::set<std::string>& field_keys, std::vector<std::string>& problems)
        : source_(source), field_keys_(field_keys), problems_(problems) {}

    // The source is always the first format argument, so every format passed here opens with "{}"
    // for it; fmt::format_string checks the rest against `args` at compile time.
    template <typename... Args>
    void add(fmt::format_string<std::string_view&, Args...> format, Args&&... args) {
        problems_.push_back(fmt::format(format, source_, std::forward<Args>(args)...));
    }

    // Compiles an expression; a failure adds "{source}: {context}: {message}".
    std::optional<core::Expr> expr(std::string_view text, std::span<const std::string> parts, std::string_view context) {
        // Failures go through this path rather than add(), so the compile error's own text follows
        // the context unchanged.
        auto compiled = compile_expr(text, parts);
        if (!compiled) {
            problems_.push_back(fmt::format("{}: {}: {}", source_, context, compiled.error()));
            return std::nullopt;
        }
        return std::move(*compiled);
    }
    std::optional<core::Expr> optional_expr(const std::optional<std::string>& text, std::span<const std::string> parts,
                                            std::string_view context) {
        if (!text) return std::nullopt;
        return expr(*text, parts, context);
    }

    std::optional<core::FieldMap> field(const yaml::Entry& entry, std::span<const std::string> parts);

    std::string_view source() const { return source_; }

private:
    std::optional<core::Rate> rate(const std::string& key, const yaml::Value& setting, std::span<const std::string> parts);

    std::string_view source_;
    const std::set<std::string>& field_keys_;
    std::vector<std::string>& problems_;
};

std::optional<core::Rate> TableCompiler::rate(const std::string& key, const yaml::Value& setting,
                                              std::span<const std::string> parts) {
    // A setting that cannot be read as a rate stops here, before any of its expressions is
    // compiled.
    auto src = RateSrc::from_value(setting);
    if (!src) {
        add("{}: field '{}' rate: {}", key, src.error());
        return std::nullopt;
    }
    // The time unit must be a constant: it is evaluated once, here, with nothing to read.
    std::optional<double> time_unit;
    // The time unit is compiled with no part names, so an expression naming a part fails to
    // compile. If the unit is not scalar text, time_unit stays empty and the check below reports
    // it.
    if (auto unit_text = yaml::yaml_scalar_text(src->time_unit)) {
        if (auto unit = expr(*unit_text, {}, fmt::format("field '{}' rate time_unit", key)))
            time_unit = unit->eval({}, core::EMPTY_CONTEXT);
    }
    auto count = expr(src->count, parts, fmt::format("field '{}' rate count", key));
    auto time = expr(src->time, parts, fmt::format("field '{}' rate time", key));
    // `!(x > 0)` also refuses a NaN unit. A count that fails to compile yields two problems: its
    // compile error and this summary.
    if (!count || !time || !time_unit || !(*time_unit > 0)) {
        add("{}: field '{}' rate: count, time and a time_unit above 0 are needed", key);
        return std::nullopt;
    }
    return core::Rate{std::move(*count), std::move(*time), src->count_wrap, src->time_wrap, *time_unit, src->stop_ms};
}

// One entry of `fields`; none when the entry is skipped.
std::optional<core::FieldMap> TableCompiler::field(const yaml::Entry& entry, std::span<const std::string> parts) {
    const std::string* key = entry.key.untagged().as_string();
    if (!key) {
        add("{}: a field name is not text");
        return std::nullopt;
    }
    // Checking the key first means a field missing from registry/fields has none of its settings
    // or expressions compiled.
    if (!field_keys_.contains(*key)) {
        add("{}: field '{}' is not in registry/fields", *key);
        return std::nullopt;
    }

    std::optional<std::string> value_text;
    std::optional<std::string> condition_text;
    std::optional<core::Rate> rate_map;
    // A field is either a mapping of settings or a bare scalar taken as its value. Unknown
    // settings are reported but the field goes on. A bad rate ends the field, so its value is
    // never compiled.
    if (const yaml::Mapping* settings = entry.value.as_mapping()) {
        std::vector<std::string_view> unknown;
        for (const yaml::Entry& setting : *settings) {
            const std::string* name = setting.key.as_string();
            if (name && is_unknown_setting(*name)) unknown.push_back(*name);
        }
        if (!unknown.empty()) add("{}: field '{}': unknown setting {}", *key, fmt::join(unknown, ", "));
        if (const yaml::Value* v = entry.value.find("value")) value_text = yaml::yaml_scalar_text(*v);
        if (const yaml::Value* c = entry.value.find("only_when")) condition_text = yaml::yaml_scalar_text(*c);
        if (const yaml::Value* r = entry.value.find("rate")) {
            rate_map = rate(*key, *r, parts);
            if (!rate_map) return std::nullopt;
        }
    } else {
        value_text = yaml::yaml_scalar_text(entry.value);
    }

    if (!value_text) {
        add("{}: field '{}' has no value", *key);
        return std::nullopt;
    }
    // Both expressions are compiled before either result is tested, so a bad only_when is reported
    // even when the value also fails. A field whose condition failed is still returned, but the
    // added problem rejects the whole table.
    auto value = expr(*value_text, parts, fmt::format("field '{}'", *key));
    auto condition = optional_expr(condition_text, parts, fmt::format("field '{}' only_when", *key));
    if (!value) return std::nullopt;
    // A table that reads `rate` without a rate setting still returns its field; the problem alone
    // rejects the table.
    bool reads_rate = value->reads().rate || (condition && condition->reads().rate);
    if (reads_rate && !rate_map) add("{}: field '{}' reads `rate` but has no `rate:`", *key);
    return core::FieldMap{*key, std::move(*value), std::move(condition), std::move(rate_map)};
}

}  // namespace

std::optional<core::Table> compile_table(std::string_view text, std::string_view source,
                                         std::optional<std::string_view> expected_id,
                                         const std::set<std::string>& field_keys,
                                         std::vector<std::string>& problems, std::set<std::string>& drafts) {
    // The caller's list may already hold problems from other files, so only the ones added after
    // this count decide whether this table is returned.
    const std::size_t problems_before = problems.size();
    auto read = TableSrc::deserialize(text);
    if (!read) {
        problems.push_back(fmt::format("{}: {}", source, read.error()));
        return std::nullopt;
    }
    const TableSrc& src = *read;
    TableCompiler c(source, field_keys, problems);
    core::Table table;
    table.id = src.id;
    table.name = src.name;
    table.version = src.version;
    table.stale_after_ms = src.stale_after_ms;

    if (!is_word(src.id, MAX_ID_BYTES, '-')) c.add("{}: id '{}' must be lower case letters, digits and -", src.id);
    // Skipped when no file name is expected, as for compile_table_text.
    if (expected_id && src.id != *expected_id) c.add("{}: the file must be named {}.yaml", src.id);

    const std::optional<core::Reader> reader = core::from_word<core::Reader>(src.reader);
    const bool is_notify = reader == core::Reader::Notify;
    if (!reader)
        c.add("{}: reader '{}' does not exist (readers: {})", src.reader, fmt::join(core::words<core::Reader>(), ", "));
    // An unknown reader falls back to Broadcast so that later checks still run; the problem
    // already added rejects the table.
    table.reader = reader.value_or(core::Reader::Broadcast);
    // Both a notify table without `notify:` and any other table with it are refused.
    if (is_notify != src.notify.has_value())
        c.add("{}: `notify:` (service and characteristic) goes with `reader: notify`, and only with it");
    const std::optional<Status> status = core::from_word<Status>(src.status);
    if (!status) c.add("{}: status must be {}", either(core::words<Status>()));
    if (text::trim(src.provenance).empty())
        c.add("{}: provenance is required: say where the knowledge of this device comes from");
    if (src.verified_on.empty()) c.add("{}: verified_on is required: the device and firmware this was checked on");
    if (src.version == 0) c.add("{}: version starts at 1");
    if (src.stale_after_ms < MIN_STALE_MS || src.stale_after_ms > MAX_STALE_MS)
        c.add("{}: stale_after_ms must be between {} and {}", MIN_STALE_MS, MAX_STALE_MS);

    if (src.match.empty()) c.add("{}: at least one match rule is required");
    // Rules are numbered from 1 in the problems. Every rule is kept in the table even when it was
    // faulted, so all of them are checked in one pass.
    for (std::size_t i = 0; i < src.match.size(); ++i) {
        const MatchSrc& rule = src.match[i];
        const std::size_t number = i + 1;
        // A prefix of only spaces counts as no name.
        const bool has_name = rule.name_prefix && !text::trim(*rule.name_prefix).empty();
        if (!is_notify) {
            if (!has_name && !rule.manufacturer_id)
                c.add("{}: match rule {}: a rule without manufacturer_id needs name_prefix", number);
            if (rule.service) c.add("{}: match rule {}: `service` is for notify tables", number);
        } else {
            if (!has_name && !rule.manufacturer_id && !rule.service)
                c.add("{}: match rule {}: give a name_prefix, a manufacturer_id or an advertised service", number);
            if (rule.when)
                c.add("{}: match rule {}: `when` reads a broadcast payload and has no meaning in a notify table", number);
        }
        // Match conditions see no part names, because no layout has been read yet when a rule is
        // matched.
        auto when = c.optional_expr(rule.when, {}, fmt::format("match rule {} when", number));
        table.match.push_back({rule.manufacturer_id, rule.name_prefix, rule.service, rule.min_length, std::move(when)});
    }

    table.only_when = c.optional_expr(src.only_when, {}, "only_when");

    // Part names are visible as written, also a badly named part, so that fields naming it
    // report their own faults rather than an unknown name.
    std::vector<std::string> part_names;
    // All part names, even faulty ones, are gathered before any of them is checked.
    if (src.layout) {
        for (const PartSrc& part : src.layout->parts) part_names.push_back(part.name);
        if (src.layout->parts.empty() || src.layout->parts.size() > core::MAX_LAYOUT_PARTS)
            c.add("{}: layout: between 1 and {} parts", core::MAX_LAYOUT_PARTS);
        core::Layout layout{src.layout->start, {}};
        // A layout far past the limit is refused all the same; a set keeps that cheap.
        std::set<std::string_view> seen;
        for (const PartSrc& part : src.layout->parts) {
            // These two names are refused because fields use `rate` and `wheel` for their own
            // meaning (see reads().rate).
            const bool reserved = part.name == "rate" || part.name == "wheel";
            // The insert fails on a name already seen, so a name used three times gives two
            // problems, one for each repeat.
            const bool repeated = !seen.insert(part.name).second;
            if (!is_word(part.name, MAX_PART_NAME_BYTES, '_') || reserved || repeated)
                c.add("{}: layout part '{}': names are lower case letters, digits and _, not rate or wheel, and each "
                      "used once",
                      part.name);
            auto when = c.optional_expr(part.when, {}, fmt::format("layout part '{}' when", part.name));
            layout.parts.push_back({part.name, part.type, std::move(when), part.repeat});
        }
        table.layout = std::move(layout);
    }

    if (src.instance) {
        // The instance expression also sees no part names. If it fails, table.instance stays empty
        // and the table is rejected.
        if (auto value = c.expr(src.instance->value, {}, "instance"))
            table.instance = core::Instance{src.instance->label, std::move(*value)};
    }
    if (src.notify) table.notify = core::Notify{src.notify->service, src.notify->characteristic, src.notify->min_length};

    if (src.fields.empty()) c.add("{}: no fields");
    for (const yaml::Entry& entry : src.fields) {
        // A field that returns nothing has already added its problem, so skipping it here cannot
        // let the table through.
        if (auto map = c.field(entry, part_names)) table.fields.push_back(std::move(*map));
    }

    // compile_writes appends straight to `problems`, so its faults count toward the test below.
    table.start = compile_writes(source, core::WriteGroup::Start, src.start, problems);
    table.poll = compile_writes(source, core::WriteGroup::Poll, src.poll, problems);

    // A draft id is recorded only for a table that passed every check.
    if (problems.size() > problems_before) return std::nullopt;
    if (status == Status::Draft) drafts.insert(table.id);
    return table;
}

// The new registry keeps the fields, tolerances and descriptions of `registry`, but its bundle
// holds only the compiled table. The text is named "table" in its problems, and its file name is
// not checked.
std::expected<Registry, std::vector<std::string>> compile_table_text(const Registry& registry, std::string_view text) {
    std::set<std::string> keys;
    for (const core::FieldDef& f : registry.bundle.fields) keys.insert(f.key);
    std::vector<std::string> problems;
    std::set<std::string> drafts;  // a draft text is never a registry draft
    auto table = compile_table(text, "table", std::nullopt, keys, problems, drafts);
    if (!table) return std::unexpected(std::move(problems));

    Registry result;
    result.bundle = core::Bundle{registry.bundle.fields, {std::move(*table)}, 1};
    // check_bundle gives a single message, which is wrapped as the only entry of the problem list.
    if (auto checked = core::check_bundle(result.bundle); !checked) return std::unexpected(std::vector{checked.error()});
    result.tolerances = registry.tolerances;
    result.descriptions = registry.descriptions;
    return result;
}

}  // namespace movra::registry
