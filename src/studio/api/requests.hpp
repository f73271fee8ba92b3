#pragma once
// The request bodies of the service's POST routes as plain records, each with the strict reader
// that turns a JSON body into it, and the texts with which a body that does not fit is refused.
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

namespace movra::studio {

struct RecordReq {
    std::optional<bool> connect;  // none keeps the session's connect mode
    static const json::Read<RecordReq>& reader();
};

struct TextReq {
    std::string text;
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

struct YamlReq {
    std::string yaml;
    bool overwrite = false;
    static const json::Read<YamlReq>& reader();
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
    static const json::Read<ConfirmReq>& reader();
};

struct SessionReq {
    std::optional<std::string> device_id;
    std::optional<std::string> capture;
    static const json::Read<SessionReq>& reader();
};

struct Mapping {
    std::string field;
    std::string expr;
    std::optional<std::string> only_when;
    friend bool operator==(const Mapping&, const Mapping&) = default;
    static const json::Read<Mapping>& reader();
};

// A table design: the body of the propose and design routes, and the design a session keeps.
struct ProposeReq {
    std::optional<std::string> id;
    std::optional<std::string> name;
    std::vector<Mapping> mappings;
    std::optional<std::string> only_when;
    std::optional<std::string> instance_label;
    std::optional<std::string> instance_expr;
    std::optional<std::uint64_t> stale_after_ms;
    std::optional<std::string> provenance;
    std::optional<std::string> verified_on;
    std::optional<std::string> stream;
    friend bool operator==(const ProposeReq&, const ProposeReq&) = default;

    // All ten members, absent ones as null; mappings as {"expr", "field", "only_when"}.
    json::Value to_value() const;
    static const json::Read<ProposeReq>& reader();
};

struct FieldReq {
    std::string key;
    std::string name;
    std::string unit;
    std::string type;
    std::uint8_t decimals = 0;
    double min = 0;
    double max = 0;
    std::string kind;
    std::string description;
    bool confirm_new = false;
    static const json::Read<FieldReq>& reader();
};

// Reads a whole body as the record R.
template <typename R>
std::expected<R, json::Error> decode_request(std::string_view body) {
    return json::decode(body, R::reader());
}

}  // namespace movra::studio
