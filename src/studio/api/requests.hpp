#pragma once
// The records of the service's requests (POST bodies, and the queries read like them) as plain
// records, each with the strict reader that makes it from JSON. The HTTP layer refuses what does
// not fit, with its own texts (http/extract.hpp), before a handler sees it.
// The records the state and the workbench keep and take (state/design.hpp) are read here too,
// each by the request record named for its route.
//
// Members marked optional take null as absent; members with a default (a flag, a unit, a list)
// take absence as the default and refuse null like any other wrong type.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/decode.hpp"
#include "json/error.hpp"
#include "json/value.hpp"
#include "studio/state/design.hpp"

namespace movra::studio {

struct RecordReq {
    std::optional<bool> connect;  // none keeps the session's connect mode
    static const json::Read<RecordReq>& reader();
};

// The moment the owner read the display, in the session's milliseconds, as a note or a
// confirmation may carry it: signed, so that a moment before the recording began is refused in
// words rather than as a number that does not fit.
using MarkedAt = std::optional<std::int64_t>;

struct TextReq {
    std::string text;
    MarkedAt at;
    static const json::Read<TextReq>& reader();
};

// A note of the open capture, named by its time and text.
struct NoteReq {
    std::uint64_t t = 0;
    std::string text;
    static const json::Read<NoteReq>& reader();
};

struct SeriesReq {
    std::optional<std::string> stream;
    std::string expr;
    // A field's condition: only the packets it holds on are charted.
    std::optional<std::string> only_when;
    static const json::Read<SeriesReq>& reader();
};

// Expressions whose byte marks are asked for, at most READS_MOST_EXPRS of at most
// READS_MOST_TEXT bytes each.
struct ReadsReq {
    std::vector<std::string> exprs;
    static const json::Read<ReadsReq>& reader();
};

inline constexpr std::size_t READS_MOST_EXPRS = 256;
inline constexpr std::size_t READS_MOST_TEXT = 1024;

inline constexpr std::size_t DESIGN_MOST_MAPPINGS = 400;
inline constexpr std::size_t DESIGN_MOST_BYTES = 64 * 1024;

// The query of the design's rows: how many packets of the stream the asker has already; a
// decimal count, absent as 0.
struct RowsQuery {
    std::uint64_t since = 0;
    static const json::Read<RowsQuery>& reader();
};

struct StreamReq {
    std::optional<std::string> stream;
    static const json::Read<StreamReq>& reader();
};

// The body of the save and check routes: reads a table text.
struct YamlReq {
    static const json::Read<TableYaml>& reader();
};

struct UploadReq {
    std::string name;
    std::string text;
    static const json::Read<UploadReq>& reader();
};

struct WriteReq {
    std::string chr;
    std::string hex;
    std::optional<bool> response;
    // Absent or null asks for a write with response.
    bool with_response() const { return response.value_or(true); }
    static const json::Read<WriteReq>& reader();
};

struct ConfirmReq {
    std::string field;
    std::optional<double> console;
    bool wrong = false;
    MarkedAt at;
    static const json::Read<ConfirmReq>& reader();
};

struct SessionReq {
    std::optional<std::string> device_id;
    std::optional<std::string> capture;
    static const json::Read<SessionReq>& reader();
};

// The body of the propose and design routes: reads the table design a session keeps. The routes
// refuse a design of more than DESIGN_MOST_MAPPINGS mappings or DESIGN_MOST_BYTES of texts.
struct ProposeReq {
    static const json::Read<TableDesign>& reader();
};

// The body of the field route: reads the field to add.
struct FieldReq {
    static const json::Read<NewField>& reader();
};

// The request record whose reader makes an R: R itself, or for the plain records of the state
// and the workbench, the record named here. The route table reads through it.
template <typename R>
struct RequestFor {
    using type = R;
};
template <>
struct RequestFor<TableDesign> {
    using type = ProposeReq;
};
template <>
struct RequestFor<TableYaml> {
    using type = YamlReq;
};
template <>
struct RequestFor<NewField> {
    using type = FieldReq;
};

// Reads a whole body as the record R.
template <typename R>
std::expected<R, json::Error> decode_request(std::string_view body) {
    return json::decode(body, RequestFor<R>::type::reader());
}

}  // namespace movra::studio
