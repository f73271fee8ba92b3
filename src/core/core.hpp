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
    // The source of table `index` whose id advert_id_ holds: found, or made and announced in
    // `events` (a notify source, given its `link`, as connectable and with the device's name);
    // none when MAX_SOURCES are kept already.
    Source* find_or_make_source(std::size_t index, const AdvertInput& advert, const AdvertKeys& keys,
                                std::optional<std::int64_t> instance, std::optional<NotifyLink> link, Events& events);
    bool is_used(std::string_view source_id) const;
    // Puts a source's fresh values (single values only) and its keys out of range into what it
    // holds. Both lists are in key order, and mostly the source holds exactly the fresh keys in
    // the same places: their numbers are written over one to one here, inline; whatever is left
    // from the first place where the keys differ is merged out of line.
    void merge_decoded(Source& source, const FieldValues& fresh, std::span<const std::string> out_of_range,
                       std::uint64_t t) {
        auto* to = source.values.entries().data();
        auto* const to_end = to + source.values.entries().size();
        const auto* const first = fresh.entries().data();
        const auto* from = first;
        const auto* const from_end = from + fresh.entries().size();
        for (; from != from_end && to != to_end && to->first.same(from->first) && !from->second.is_array(); ++from, ++to)
            assign_field_value(to->second, from->second);
        if (from != from_end || !out_of_range.empty())
            merge_rest(source, fresh, static_cast<std::size_t>(from - first), out_of_range);
        source.last_values_at = t;
    }
    // The merge from place `i` on, where the keys first differ.
    static void merge_rest(Source& source, const FieldValues& fresh, std::size_t i,
                           std::span<const std::string> out_of_range);
    // Takes over the room of the first values event that `events` held, then clears the list.
    static void recycle(Events& events, FieldValues& spare_fields);
    // The list as one values event to be filled again, with the room of the first values event it
    // held; none (and the list cleared) where it held none with any fields.
    static CoreEvent::Values* reuse_values(Events& events);
    // Finds the sources that the notifications of this device and characteristic go to.
    void route_notifications(std::string_view device_id, std::string_view characteristic);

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
    // Where the notifications of the last device and characteristic named go: the sources of
    // that device whose table reads that characteristic, in the order of sources_, each with its
    // table and plan. A device names the same characteristic again and again: they are looked
    // for again only when the device, the characteristic or the number of sources changes
    // (sources are never dropped, and a source's device and table never change). A copy or a move
    // of the core starts without them (they point into the sources of the core they were made in).
    struct NotifyRoute {
        Source* source = nullptr;
        const Table* table = nullptr;
        const TablePlan* plan = nullptr;
        std::uint64_t min_length = 0;  // of the table's notify target
    };
    struct NotifyRoutes {
        static constexpr std::size_t NONE = static_cast<std::size_t>(-1);
        std::string device_id;
        std::string characteristic;  // as the notification named it
        std::size_t sources = NONE;  // the number of sources when they were looked for; NONE before
        std::vector<NotifyRoute> routes;

        // Nothing is copied, so nothing throws: a core still moves without throwing.
        NotifyRoutes() = default;
        NotifyRoutes(const NotifyRoutes&) noexcept {}
        NotifyRoutes& operator=(const NotifyRoutes&) noexcept {
            sources = NONE;
            return *this;
        }
    };
    NotifyRoutes notify_routes_;
};

}  // namespace movra::core
