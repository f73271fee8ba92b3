/*
 * Feeds a connected device to the core as an advertisement, uses each connectable source it
 * surfaced, then reports the connection, all at the device's time t.
 */
#include "core/drive.hpp"

namespace movra::core {

Events drive_connected(Core& core, const ConnectedDevice& device) {
    AdvertInput advert;
    advert.device_id = device.device_id;
    advert.services = device.services;
    advert.name = device.name;
    advert.t = device.t;
    Events events = core.on_advertisement(advert);

    // Ids are copied first, because appending to events may move the events being read.
    std::vector<std::string> chosen;
    for (const auto& e : events)
        if (const auto* a = e.get_if<CoreEvent::SourceAppeared>(); a && a->connectable) chosen.push_back(a->source_id.str());
    for (const auto& id : chosen) {
        // The source has just appeared, so the choice cannot fail.
        if (auto more = core.use_source(id, device.t))
            for (auto& e : *more) events.push_back(std::move(e));
    }
    core.on_connected(device.device_id, device.t);
    return events;
}

}  // namespace movra::core
