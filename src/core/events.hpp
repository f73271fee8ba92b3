#pragma once
// What the core reports: eight kinds of event, each with its source id, and the two records
// that ask the owner for radio work (a frame to write, a characteristic to subscribe to).
// Events are plain values: the owner keeps no reference into the core.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/decode.hpp"
#include "core/inline_vector.hpp"
#include "core/model.hpp"
#include "core/shared_text.hpp"
#include "json/value.hpp"

namespace movra::core {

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
        SharedText source_id;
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
        SharedText source_id;
        std::string device_id;
        std::vector<Subscription> subscribe;
        std::vector<FrameWrite> start;
        friend bool operator==(const Connect&, const Connect&) = default;
    };
    struct Write {
        SharedText source_id;
        std::string device_id;
        FrameWrite write;
        friend bool operator==(const Write&, const Write&) = default;
    };
    struct Disconnect {
        SharedText source_id;
        std::string device_id;
        friend bool operator==(const Disconnect&, const Disconnect&) = default;
    };
    struct Values {
        SharedText source_id;
        std::uint64_t t = 0;
        FieldValues fields;
        std::vector<std::string> out_of_range;
        bool stale = false;
        bool repeat = false;
        std::optional<std::int16_t> rssi;
        friend bool operator==(const Values&, const Values&) = default;
    };
    struct SourceStale {
        SharedText source_id;
        friend bool operator==(const SourceStale&, const SourceStale&) = default;
    };
    struct SourceInUse {
        SharedText source_id;
        bool auto_ = false;  // put back in use from the used list (JSON "auto")
        friend bool operator==(const SourceInUse&, const SourceInUse&) = default;
    };
    struct SourceLost {
        SharedText source_id;
        friend bool operator==(const SourceLost&, const SourceLost&) = default;
    };

    using Kind = std::variant<SourceAppeared, Connect, Write, Disconnect, Values, SourceStale, SourceInUse, SourceLost>;
    Kind event;

    // The event's JSON object, tagged by "type"; members are left out as the event form says.
    json::Value to_value() const;
    // The "type" tag.
    std::string_view type() const;
    const SharedText& source_id() const;

    template <typename T>
    const T* get_if() const { return std::get_if<T>(&event); }
    template <typename T>
    bool is() const { return std::holds_alternative<T>(event); }

    friend bool operator==(const CoreEvent&, const CoreEvent&) = default;
};

// Most calls report one event (a values event), which the list holds inside itself.
using Events = InlineVector<CoreEvent, 1>;

// The start frames of a connection request for a table's source, in frame order.
std::vector<FrameWrite> start_writes(const Table& table);
// The one subscription of a notify target, or none without one.
std::vector<Subscription> notify_subscriptions(const std::optional<Notify>& notify);

}  // namespace movra::core
