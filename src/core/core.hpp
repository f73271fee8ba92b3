#pragma once
// The decoding core: sources heard through advertisements and notifications, decoded into field
// values by a bundle of tables, and reported as events. It reads no clock: every time is u64
// milliseconds of its owner's clock, given with each call. This header brings in the whole
// core: its model, limits, events, sources and UUID forms.

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/advert_input.hpp"
#include "core/checked_bundle.hpp"
#include "core/decode.hpp"
#include "core/events.hpp"
#include "core/limits.hpp"
#include "core/match_index.hpp"
#include "core/model.hpp"
#include "core/options.hpp"
#include "core/source.hpp"
#include "core/uuid.hpp"

namespace movra::core {

class Core {
public:
    // Checks the bundle and takes it over; the first rule broken is the one message.
    static std::expected<Core, std::string> create(Bundle bundle, CoreOptions options = {});
    // A fresh core over a bundle that was checked once and is shared read-only: only the core's
    // own state starts afresh, so an owner that needs many independent cores pays for the bundle
    // once.
    explicit Core(std::shared_ptr<const CheckedBundle> bundle, CoreOptions options = {});

    Events on_advertisement(const AdvertInput& advert);
    // The same, with the events put in place of what `events` held: an owner that hears many
    // advertisements keeps one list, and the room of its values event (the field map and the id
    // text) is used again.
    void on_advertisement(const AdvertInput& advert, Events& events);
    Events on_notify(std::string_view device_id, std::string_view characteristic,
                     std::span<const std::uint8_t> payload, std::uint64_t t);
    // The same, with the events put in place of what `events` held, as above.
    void on_notify(std::string_view device_id, std::string_view characteristic, std::span<const std::uint8_t> payload,
                   std::uint64_t t, Events& events);
    std::expected<Events, std::string> use_source(std::string_view source_id, std::uint64_t t);
    void on_connected(std::string_view device_id, std::uint64_t t);
    Events tick(std::uint64_t now);

    // The appearance event of a new source of `table` (not connectable; nothing changes).
    CoreEvent source_appeared(const Table& table, SharedText source_id, std::optional<std::int64_t> instance) const;

    const Bundle& bundle() const { return bundle_->bundle(); }
    const std::shared_ptr<const CheckedBundle>& checked_bundle() const { return bundle_; }
    const std::vector<std::string>& used() const { return used_; }
    const std::map<std::string, Source>& sources() const { return sources_; }
    const CoreOptions& options() const { return options_; }

private:
    void broadcast_step(const AdvertInput& advert, const AdvertKeys& keys, Events& events, FieldValues& spare_fields);
    // Ends the call at the source limit.
    void notify_step(const AdvertInput& advert, const AdvertKeys& keys, Events& events);
    bool is_used(std::string_view source_id) const;
    void merge_decoded(Source& source, const Decoded& decoded, std::uint64_t t);
    // Takes over the room of the first values event that `events` held, then clears the list.
    static void recycle(Events& events, FieldValues& spare_fields);

    std::shared_ptr<const CheckedBundle> bundle_;
    CoreOptions options_;
    // normalize_uuid of each of the options' services, when they are set.
    std::optional<std::vector<std::string>> passed_over_;
    std::vector<std::string> used_;
    std::map<std::string, Source> sources_;
    // Room kept between calls: the tables an advertisement might match; the services the last
    // advertisement named, and the same in normal form.
    std::vector<std::uint32_t> candidates_;
    std::vector<std::string> services_heard_;
    std::vector<std::string> advert_services_;
    // The id of the source an advertisement speaks for, made here to be looked up.
    std::string advert_id_;
    // The source the last broadcast advertisement spoke for, and what named it: its table, and
    // its instance or else its device. Sources are never dropped, so the pointer holds while
    // this core lives; a copy or a move of the core starts without it (it points into the
    // sources of the core it was made in).
    struct LastBroadcast {
        Source* source = nullptr;
        std::size_t table = 0;
        std::optional<std::int64_t> instance;
        std::string device_id;

        // Nothing is copied, so nothing throws: a core still moves without throwing.
        LastBroadcast() = default;
        LastBroadcast(const LastBroadcast&) noexcept {}
        LastBroadcast& operator=(const LastBroadcast&) noexcept {
            source = nullptr;
            return *this;
        }
    };
    LastBroadcast last_broadcast_;
    // The last characteristic text a notification named, and its normalize_uuid: a device
    // names the same one again and again.
    std::string notified_characteristic_;
    std::string notified_normalized_;
};

}  // namespace movra::core
