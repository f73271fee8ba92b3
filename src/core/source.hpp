#pragma once
// What a core keeps of each source it has heard, and how sources are named. A source is one
// table's view of one device, or of one instance within a broadcast table.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.hpp"
#include "core/shared_text.hpp"

namespace movra::core {

// The connection side of a notify source.
struct NotifyLink {
    std::optional<std::uint64_t> connect_requested_at;
    std::string device_id;
    std::uint64_t poll_index = 0;
    std::uint64_t next_poll_at = 0;
    bool connected = false;
};

struct Source {
    SharedText id;                   // the key it is kept under, shared with its events
    std::optional<NotifyLink> link;  // notify sources only
    std::vector<RateState> rates;    // one per mapping of the table
    std::size_t table = 0;           // index in the bundle's tables
    std::uint64_t last_seen = 0;
    FieldValues values;  // last accepted single values; never lists
    std::uint64_t last_values_at = 0;
    std::optional<std::int16_t> rssi;
    bool stale = false;
    bool in_use = false;
};

// "{table}:{instance or device}"
std::string source_id_of(std::string_view table_id, std::string_view rest);
// The same, written over `out`: an owner that names sources again and again keeps the room.
void source_id_of(std::string_view table_id, std::string_view rest, std::string& out);
// An instance value as the integer that names its source: truncated, saturating, NaN as 0.
std::int64_t instance_number(double value);

}  // namespace movra::core
