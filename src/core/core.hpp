#pragma once
// The decoding core: sources heard through advertisements and notifications, decoded into field
// values by a bundle of tables, and reported as events. It reads no clock: every time is u64
// milliseconds of its owner's clock, given with each call.

#include <array>
#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/decode.hpp"
#include "core/model.hpp"
#include "json/value.hpp"

namespace movra::core {

// Limits of the core: Core::create refuses a bundle that breaks one, however it was made.
inline constexpr std::uint32_t CORE_BUNDLE_VERSION = 1;
inline constexpr std::size_t MAX_LAYOUT_PARTS = 32;
inline constexpr std::size_t MAX_FRAMES = 16;
inline constexpr std::size_t MAX_FRAME_BYTES = 64;
inline constexpr std::uint64_t MIN_POLL_MS = 200;
inline constexpr std::uint64_t MAX_STOP_MS = 60000;
// Characteristics that a table may never write to: driving a trainer is control, not reading.
inline constexpr std::array<std::string_view, 6> CONTROL_POINTS = {
    "2ad9",                                  // Fitness Machine Control Point
    "2a66",                                  // Cycling Power Control Point
    "2a55",                                  // Speed and Cadence control point
    "a026e005-0a7d-4ab3-97fa-f1500f9feb8b",  // Wahoo trainer control
    "6e40fec3-b5a3-f393-e0a9-e50e24dcca9e",  // Tacx trainer control
    "347b0012-7635-408b-8918-8ff3949ce592",  // Elite trainer control
};

inline constexpr std::size_t MAX_SOURCES = 64;
// Least time between two connection requests for one source made by advertisements.
inline constexpr std::uint64_t CONNECT_RETRY_MS = 5000;

// One frame the core asks its owner to write to a device.
struct FrameWrite {
    std::string service;         // dashed_uuid form
    std::string characteristic;  // dashed_uuid form
    std::string data;            // hex_text of the frame
    bool with_response = false;

    json::Value to_value() const;
    friend bool operator==(const FrameWrite&, const FrameWrite&) = default;
};

// One characteristic whose notifications the core asks its owner to subscribe to.
struct Subscription {
    std::string service;
    std::string characteristic;
    friend bool operator==(const Subscription&, const Subscription&) = default;
};

struct CoreEvent {
    struct SourceAppeared {
        std::string source_id;
        std::string table;
        std::uint32_t table_version = 0;
        std::string name;
        std::optional<std::string> instance_label;
        std::optional<std::int64_t> instance;
        std::vector<FieldDef> fields;
        bool connectable = false;
        friend bool operator==(const SourceAppeared&, const SourceAppeared&) = default;
    };
    struct Connect {
        std::string source_id;
        std::string device_id;
        std::vector<Subscription> subscribe;
        std::vector<FrameWrite> start;
        friend bool operator==(const Connect&, const Connect&) = default;
    };
    struct Write {
        std::string source_id;
        std::string device_id;
        FrameWrite write;
        friend bool operator==(const Write&, const Write&) = default;
    };
    struct Disconnect {
        std::string source_id;
        std::string device_id;
        friend bool operator==(const Disconnect&, const Disconnect&) = default;
    };
    struct Values {
        std::string source_id;
        std::uint64_t t = 0;
        FieldValues fields;
        std::vector<std::string> out_of_range;
        bool stale = false;
        bool repeat = false;
        std::optional<std::int16_t> rssi;
        friend bool operator==(const Values&, const Values&) = default;
    };
    struct SourceStale {
        std::string source_id;
        friend bool operator==(const SourceStale&, const SourceStale&) = default;
    };
    struct SourceInUse {
        std::string source_id;
        bool auto_ = false;  // put back in use from the used list (JSON "auto")
        friend bool operator==(const SourceInUse&, const SourceInUse&) = default;
    };
    struct SourceLost {
        std::string source_id;
        friend bool operator==(const SourceLost&, const SourceLost&) = default;
    };

    using Kind = std::variant<SourceAppeared, Connect, Write, Disconnect, Values, SourceStale, SourceInUse, SourceLost>;
    Kind event;

    // The event's JSON object, tagged by "type"; members are left out as the event form says.
    json::Value to_value() const;
    // The "type" tag.
    std::string_view type() const;
    const std::string& source_id() const;

    template <typename T>
    const T* get_if() const { return std::get_if<T>(&event); }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(event); }

    friend bool operator==(const CoreEvent&, const CoreEvent&) = default;
};

using Events = std::vector<CoreEvent>;

// The connection side of a notify source.
struct NotifyLink {
    std::optional<std::uint64_t> connect_requested_at;
    std::string device_id;
    std::uint64_t poll_index = 0;
    std::uint64_t next_poll_at = 0;
    bool connected = false;
};

struct Source {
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

// One advertisement as the core takes it.
struct AdvertInput {
    std::string device_id;
    std::vector<std::uint8_t> mfr;  // company id (little-endian u16), then its payload
    std::vector<std::string> services;
    std::optional<std::string> name;  // as heard, not trimmed
    std::uint64_t t = 0;
    std::optional<std::int16_t> rssi;
};

// The core's options. The owners in this system keep the defaults; each can be set when the
// core is built.
struct CoreOptions {
    // Notify tables whose notify service is one of these are passed over.
    std::optional<std::vector<std::string>> services;
    std::uint64_t stale_floor_ms = 0;
    std::uint64_t repeat_ms = 0;  // 0: never repeat values
    std::uint64_t lost_ms = 0;    // 0: never lose a source
    std::uint32_t wheel_mm = 2105;
};

class Core {
public:
    // Takes the bundle over after checking it; the first rule broken is the one message.
    static std::expected<Core, std::string> create(Bundle bundle, CoreOptions options = {});

    Events on_advertisement(const AdvertInput& advert);
    Events on_notify(std::string_view device_id, std::string_view characteristic,
                     std::span<const std::uint8_t> payload, std::uint64_t t);
    // The same, with the events put in place of what `events` held: an owner that replays many
    // notifications keeps one list, and its room (the values events' field maps included) is used
    // again.
    void on_notify(std::string_view device_id, std::string_view characteristic, std::span<const std::uint8_t> payload,
                   std::uint64_t t, Events& events);
    std::expected<Events, std::string> use_source(std::string_view source_id, std::uint64_t t);
    void on_connected(std::string_view device_id, std::uint64_t t);
    Events tick(std::uint64_t now);

    // The appearance event of a new source of `table` (not connectable; nothing changes).
    CoreEvent source_appeared(const Table& table, std::string source_id, std::optional<std::int64_t> instance) const;

    const Bundle& bundle() const { return bundle_; }
    const std::vector<std::string>& used() const { return used_; }
    const std::map<std::string, Source>& sources() const { return sources_; }
    const CoreOptions& options() const { return options_; }

private:
    Core(Bundle bundle, CoreOptions options);

    void broadcast_step(const AdvertInput& advert, Events& events);
    // Ends the call at the source limit.
    void notify_step(const AdvertInput& advert, Events& events);
    bool is_used(std::string_view source_id) const;
    void merge_decoded(Source& source, const Decoded& decoded, std::uint64_t t);

    Bundle bundle_;
    CoreOptions options_;
    std::vector<std::string> used_;
    std::map<std::string, Source> sources_;
    // normalize_uuid of each table's notify characteristic, by table index (empty without one).
    std::vector<std::string> notify_characteristic_;
    // How each table decodes (plan_decoding), by table index.
    std::vector<DecodePlan> plans_;
    // The last characteristic text a notification named, and its normalize_uuid: a device
    // names the same one again and again.
    std::string notified_characteristic_;
    std::string notified_normalized_;
};

// UUID texts: lower case, no dashes, a UUID on the Bluetooth base UUID as its four characters.
std::string normalize_uuid(std::string_view text);
// The form handed to owners: 8-4-4-4-12 for 32 characters, else the normalized text.
std::string dashed_uuid(std::string_view text);
// Lower-case hexadecimal, two digits a byte.
std::string hex_text(std::span<const std::uint8_t> bytes);

std::vector<FrameWrite> start_writes(const Table& table);
std::vector<Subscription> notify_subscriptions(const std::optional<Notify>& notify);

// "{table}:{instance or device}"
std::string source_id_of(std::string_view table_id, std::string_view rest);
// An instance value as the integer that names its source: truncated, saturating, NaN as 0.
std::int64_t instance_number(double value);

}  // namespace movra::core
