/*
 * Builds the strict JSON reader of each request record declared in the header. Every reader is a
 * function-local static, built on its first call and shared after that: `make` wraps a record's
 * expecting text and its field list into a record reader. Members read through `defaulted` may be
 * missing. Records that the state and the workbench keep (TableYaml, TableDesign, NewField) are
 * read under their route's request name. The rows query gets its own count reader, because a
 * query's values arrive as texts.
 */
#include "studio/api/requests.hpp"

#include <algorithm>
#include <charconv>
#include <system_error>

#include <fmt/format.h>

#include "text/ascii.hpp"

namespace movra::studio {

namespace {

using json::Presence;

// A member with a default: absence keeps the record's default, null is a wrong type.
template <typename R, typename T>
json::Field<R> defaulted(std::string_view name, T R::*member) {
    return json::field(name, member, json::reader<T>(), Presence::Optional);
}

// Takes the expecting text and the fields by value and moves both into the record, so each static
// reader owns its own list. The text, such as "struct NoteReq", is what that reader names as
// expected.
template <typename R>
json::Read<R> make(std::string expecting, std::vector<json::Field<R>> fields) {
    return json::record_reader(json::Record<R>{std::move(expecting), std::move(fields)});
}

}  // namespace

// A function-local static is initialized once, safely even when threads race on the first call,
// and the returned reference stays valid for the life of the program.
const json::Read<RecordReq>& RecordReq::reader() {
    static const auto read = make<RecordReq>("struct RecordReq", {json::field("connect", &RecordReq::connect)});
    return read;
}

const json::Read<TextReq>& TextReq::reader() {
    static const auto read = make<TextReq>("struct TextReq", {json::field("text", &TextReq::text), json::field("at", &TextReq::at)});
    return read;
}

const json::Read<NoteReq>& NoteReq::reader() {
    static const auto read =
        make<NoteReq>("struct NoteReq", {json::field("t", &NoteReq::t), json::field("text", &NoteReq::text)});
    return read;
}

const json::Read<SeriesReq>& SeriesReq::reader() {
    static const auto read =
        make<SeriesReq>("struct SeriesReq", {json::field("stream", &SeriesReq::stream), json::field("expr", &SeriesReq::expr),
                                             json::field("only_when", &SeriesReq::only_when)});
    return read;
}

const json::Read<ReadsReq>& ReadsReq::reader() {
    static const auto read = make<ReadsReq>("struct ReadsReq", {json::field("exprs", &ReadsReq::exprs)});
    return read;
}

// Unlike the body readers, this one reads only texts, because every query value arrives as a
// string.
const json::Read<RowsQuery>& RowsQuery::reader() {
    // A query's values are texts: the count is its decimal digits, nothing else.
    static const json::Read<std::uint64_t> count = [](const json::Decoder& d, const json::Value& v,
                                                      std::uint64_t& out) -> json::Status {
        // A JSON number is refused here as well, since only a string value is taken.
        const std::string* text = v.is_string() ? &v.as_string() : nullptr;
        // Refuses "", "-1", "+5" and " 7" before parsing, because from_chars would take a leading
        // minus for an unsigned type.
        if (!text || text->empty() || !std::all_of(text->begin(), text->end(), text::is_ascii_digit))
            return std::unexpected(d.invalid_value(v, "a count of packets"));
        const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), out);
        // A run of digits can still overflow: "99999999999999999999" passes the digit check, but
        // from_chars reports result_out_of_range and the value is refused in words. "42" sets out
        // to 42.
        if (error != std::errc() || end != text->data() + text->size())
            return std::unexpected(d.invalid_value(v, "a count of packets"));
        return {};
    };
    static const auto read =
        make<RowsQuery>("struct RowsQuery", {json::field("since", &RowsQuery::since, count, Presence::Optional)});
    return read;
}

const json::Read<StreamReq>& StreamReq::reader() {
    static const auto read = make<StreamReq>("struct StreamReq", {json::field("stream", &StreamReq::stream)});
    return read;
}

// The table text is required; a missing overwrite keeps TableYaml's own value.
const json::Read<TableYaml>& YamlReq::reader() {
    static const auto read =
        make<TableYaml>("struct YamlReq", {json::field("yaml", &TableYaml::yaml), defaulted("overwrite", &TableYaml::overwrite)});
    return read;
}

const json::Read<UploadReq>& UploadReq::reader() {
    static const auto read =
        make<UploadReq>("struct UploadReq", {json::field("name", &UploadReq::name), json::field("text", &UploadReq::text)});
    return read;
}

const json::Read<WriteReq>& WriteReq::reader() {
    static const auto read = make<WriteReq>(
        "struct WriteReq",
        {json::field("chr", &WriteReq::chr), json::field("hex", &WriteReq::hex), json::field("response", &WriteReq::response)});
    return read;
}

// Only wrong is defaulted: a missing key keeps false, while console and at are optional values.
const json::Read<ConfirmReq>& ConfirmReq::reader() {
    static const auto read =
        make<ConfirmReq>("struct ConfirmReq", {json::field("field", &ConfirmReq::field), json::field("console", &ConfirmReq::console),
                                               defaulted("wrong", &ConfirmReq::wrong), json::field("at", &ConfirmReq::at)});
    return read;
}

const json::Read<SessionReq>& SessionReq::reader() {
    static const auto read = make<SessionReq>(
        "struct SessionReq", {json::field("device_id", &SessionReq::device_id), json::field("capture", &SessionReq::capture)});
    return read;
}

// The mapping reader is declared first, so it is built before `read`, whose list field holds onto
// it.
const json::Read<TableDesign>& ProposeReq::reader() {
    static const auto mapping = make<Mapping>("struct Mapping", {json::field("field", &Mapping::field),
                                                                 json::field("expr", &Mapping::expr),
                                                                 json::field("only_when", &Mapping::only_when)});
    static const auto read = make<TableDesign>(
        "struct ProposeReq",
        {json::field("id", &TableDesign::id), json::field("name", &TableDesign::name),
         json::field("mappings", &TableDesign::mappings, json::list(mapping), Presence::Optional),
         json::field("only_when", &TableDesign::only_when), json::field("instance_label", &TableDesign::instance_label),
         json::field("instance_expr", &TableDesign::instance_expr), json::field("stale_after_ms", &TableDesign::stale_after_ms),
         json::field("provenance", &TableDesign::provenance), json::field("verified_on", &TableDesign::verified_on),
         json::field("stream", &TableDesign::stream)});
    return read;
}

// Only unit, decimals and confirm_new may be missing; each then keeps NewField's own value.
const json::Read<NewField>& FieldReq::reader() {
    static const auto read = make<NewField>(
        "struct FieldReq",
        {json::field("key", &NewField::key), json::field("name", &NewField::name), defaulted("unit", &NewField::unit),
         json::field("type", &NewField::type), defaulted("decimals", &NewField::decimals), json::field("min", &NewField::min),
         json::field("max", &NewField::max), json::field("kind", &NewField::kind), json::field("description", &NewField::description),
         defaulted("confirm_new", &NewField::confirm_new)});
    return read;
}

}  // namespace movra::studio
