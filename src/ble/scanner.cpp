/*
 * Turns one adapter's event stream into advertisement reports. open picks the first adapter, takes
 * its event stream and only then starts scanning. try_next_advert and next_advert first drain
 * adverts that convert left in pending_, then pull another event, so one event can yield none, one
 * or several adverts. convert and peripheral_info share cache_, the last known name, signal
 * strength and services per address. convert also keeps heard_, which says whether the current
 * event continues an advertisement that already made adverts.
 */
#include "ble/scanner.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace movra::ble {

std::expected<Scanner, std::string> Scanner::open(Central& central) {
    auto adapters = central.adapters();
    if (!adapters) return std::unexpected(fmt::format("Bluetooth: {}", adapters.error().text));
    // An empty list and a null first entry both count as no adapter; only the first adapter is
    // ever used.
    if (adapters->empty() || !adapters->front()) return std::unexpected("this computer has no Bluetooth adapter");
    std::shared_ptr<Adapter> adapter = adapters->front();
    // Drops the other adapters' handles, so only the chosen one is kept, inside the scanner.
    adapters->clear();
    auto events = adapter->events();
    if (!events) return std::unexpected(fmt::format("Bluetooth: {}", events.error().text));
    // Events are taken first so that nothing reported right after the scan starts is missed.
    Scanner scanner(adapter, std::move(*events));
    // If scanning cannot start, the scanner is dropped on return, and its destructor closes the
    // event stream it already took.
    if (auto started = adapter->start_scan(); !started) {
        return std::unexpected(fmt::format(
            "could not start scanning (is Bluetooth on, and is this program allowed to use it?): {}",
            started.error().text));
    }
    return scanner;
}

Scanner& Scanner::operator=(Scanner&& other) noexcept {
    if (this != &other) {
        // The stream held so far is closed before it is replaced, so it stops queuing events
        // nobody will read; the moved-from scanner is left with no stream, so its destructor
        // closes nothing.
        close();
        pending_ = std::move(other.pending_);
        heard_ = other.heard_;
        adapter_ = std::move(other.adapter_);
        events_ = std::move(other.events_);
        cache_ = std::move(other.cache_);
    }
    return *this;
}

Scanner::~Scanner() { close(); }

void Scanner::close() {
    if (events_) events_->close();
}

void Scanner::set_waker(std::shared_ptr<Waker> waker) {
    if (events_) events_->set_waker(std::move(waker));
}

Poll Scanner::try_next_advert(Advert& out) {
    // Loops because an event can make no advert (signal strength only updates the cache), and then
    // the next queued event is tried.
    for (;;) {
        if (!pending_.empty()) {
            out = std::move(pending_.back());
            pending_.pop_back();
            return Poll::Item;
        }
        if (!events_) return Poll::Ended;
        AdapterEvent event;
        Poll poll = events_->try_next(event);
        if (poll != Poll::Item) return poll;
        convert(event);
    }
}

std::optional<Advert> Scanner::next_advert() {
    for (;;) {
        if (!pending_.empty()) {
            Advert advert = std::move(pending_.back());
            pending_.pop_back();
            return advert;
        }
        if (!events_) return std::nullopt;
        std::optional<AdapterEvent> event = events_->next();
        if (!event) return std::nullopt;
        convert(*event);
    }
}

void Scanner::convert(const AdapterEvent& event) {
    const Address& address = event.address;
    // A new advertisement starts when the event does not continue one, or comes from another
    // device; its adverts then cannot continue earlier ones.
    if (!event.continues || heard_ != address) heard_.reset();
    const std::size_t before = pending_.size();
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, ManufacturerDataEvent>) {
                PeripheralInfo info = peripheral_info(address);
                for (const auto& [company, payload] : kind.data) {
                    Advert advert{.id = address_text(address), .services = info.services, .name = info.name,
                                  .rssi = info.rssi};
                    advert.mfr.reserve(payload.size() + 2);
                    // The company id goes first, low byte then high: company 0x0157 with payload
                    // {0xAA} gives mfr {0x57, 0x01, 0xAA}.
                    advert.mfr.push_back(static_cast<std::uint8_t>(company & 0xff));
                    advert.mfr.push_back(static_cast<std::uint8_t>(company >> 8));
                    advert.mfr.insert(advert.mfr.end(), payload.begin(), payload.end());
                    pending_.push_back(std::move(advert));
                }
            } else if constexpr (std::is_same_v<Kind, ServiceDataEvent>) {
                PeripheralInfo info = peripheral_info(address);
                Advert advert{.id = address_text(address), .services = info.services, .name = info.name,
                              .rssi = info.rssi};
                for (const auto& [uuid, bytes] : kind.data) advert.service_data[short_uuid(uuid)] = bytes;
                pending_.push_back(std::move(advert));
            } else if constexpr (std::is_same_v<Kind, ServicesEvent>) {
                PeripheralInfo info = peripheral_info(address);
                // Unlike the other kinds, services come from the event itself, not from the cache.
                Advert advert{.id = address_text(address), .name = info.name, .rssi = info.rssi};
                advert.services.reserve(kind.services.size());
                for (const Uuid& uuid : kind.services) advert.services.push_back(short_uuid(uuid));
                pending_.push_back(std::move(advert));
            } else if constexpr (std::is_same_v<Kind, RssiEvent>) {
                cache_[address].rssi = kind.rssi;
            }
        },
        event.kind);
    // When nothing was queued, heard_ stays reset, so an RSSI-only first part does not make the
    // next part look like a continuation.
    if (pending_.size() == before) return;
    // The last built leaves first: it alone is new, unless the advertisement had made one already.
    for (std::size_t i = before; i < pending_.size(); ++i) pending_[i].continues = heard_.has_value() || i + 1 < pending_.size();
    heard_ = address;
}

PeripheralInfo Scanner::peripheral_info(const Address& address) {
    PeripheralInfo info;
    // Cached values are the base, so a failed lookup or a property no longer reported falls back
    // to what was last known.
    if (auto cached = cache_.find(address); cached != cache_.end()) info = cached->second;
    if (auto peripheral = adapter_->peripheral(address); peripheral && *peripheral) {
        if (auto properties = (*peripheral)->properties(); properties && *properties) {
            const PeripheralProperties& found = **properties;
            if (found.name) {
                info.name = found.name;
            } else if (found.local_name) {
                info.name = found.local_name;
            }
            if (found.rssi) info.rssi = found.rssi;
            if (!found.services.empty()) {
                info.services.clear();
                for (const Uuid& uuid : found.services) info.services.push_back(short_uuid(uuid));
            }
        }
    }
    // Written back even when nothing new was found, so every address asked about gets a cache
    // entry.
    cache_[address] = info;
    return info;
}

std::expected<std::shared_ptr<Peripheral>, std::string> Scanner::find_peripheral(const std::string& device_id) {
    auto peripherals = adapter_->peripherals();
    if (!peripherals) return std::unexpected(fmt::format("Bluetooth: {}", peripherals.error().text));
    for (auto& peripheral : *peripherals) {
        // Matched by the same text form that fills Advert::id, so an advert's id can be passed
        // here.
        if (peripheral && address_text(peripheral->address()) == device_id) return std::move(peripheral);
    }
    return std::unexpected("the device is no longer known");
}

void Scanner::stop() {
    if (adapter_) (void)adapter_->stop_scan();
}

}  // namespace movra::ble
