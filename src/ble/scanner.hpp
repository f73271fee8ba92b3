#pragma once
// Scanning: the adapter's events turned into advertisement reports, with a cache of what the
// platform last said about each peripheral.

#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ble/central.hpp"
#include "ble/layer.hpp"
#include "ble/stream.hpp"

namespace movra::ble {

class Scanner {
public:
    // The first adapter, its event stream (taken before scanning starts), scanning started.
    static std::expected<Scanner, std::string> open(Central& central);

    Scanner(Scanner&& other) noexcept = default;
    Scanner& operator=(Scanner&& other) noexcept;
    Scanner(const Scanner&) = delete;
    Scanner& operator=(const Scanner&) = delete;
    // Stops listening to the adapter's events.
    ~Scanner();

    // Without waiting: Item with `out` set, Empty when no event is queued, Ended when the
    // adapter's event stream has ended. Adverts of one event come out last built first. Of the
    // adverts one advertisement makes (its parts in events that continue it, several companies'
    // data in one event), all but the first out say they continue it.
    Poll try_next_advert(Advert& out);
    // Waits for the next advert; nothing once the event stream has ended.
    std::optional<Advert> next_advert();
    // Wakes `waker` when an adapter event arrives or the stream ends.
    void set_waker(std::shared_ptr<Waker> waker);

    PeripheralInfo peripheral_info(const Address& address);
    std::expected<std::shared_ptr<Peripheral>, std::string> find_peripheral(const std::string& device_id);
    // Stops scanning; a failure is dropped.
    void stop();
    // Stops listening: adapter events that come later are dropped instead of queued.
    void close();

private:
    Scanner(std::shared_ptr<Adapter> adapter, std::shared_ptr<Stream<AdapterEvent>> events)
        : adapter_(std::move(adapter)), events_(std::move(events)) {}
    void convert(const AdapterEvent& event);

    std::vector<Advert> pending_;
    // The device whose advertisement the last adverts made came from, while events continue it.
    std::optional<Address> heard_;
    std::shared_ptr<Adapter> adapter_;
    std::shared_ptr<Stream<AdapterEvent>> events_;
    std::map<Address, PeripheralInfo> cache_;
};

}  // namespace movra::ble
