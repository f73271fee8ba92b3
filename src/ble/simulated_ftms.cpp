#include "ble/simulated_ftms.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include "text/number.hpp"

namespace movra::ble {
namespace {

constexpr std::uint8_t RESPONSE = 0x80;
// The most a followed value moves between two messages: a trainer's brake and a belt take a moment.
constexpr std::int32_t POWER_STEP_W = 50;
constexpr std::int32_t SPEED_STEP = 80;  // 0.8 km/h

// What the profile says of each request: the target-setting feature bit that offers it (none for
// the requests every machine takes), the parameter sizes it takes, and the status it reports.
struct Request {
    std::uint8_t op;
    std::optional<std::uint8_t> feature;
    std::array<std::uint8_t, 2> sizes;  // the parameter's sizes; a single size is given twice
    std::optional<std::uint8_t> status;
};

// Resistance comes as one byte, as the profile gives it, or as two (signed), as many apps send it.
constexpr Request REQUESTS[] = {
    {0x00, std::nullopt, {0, 0}, std::nullopt},  // request control
    {0x01, std::nullopt, {0, 0}, 0x01},          // reset
    {0x02, 0, {2, 2}, 0x05},                     // target speed, 0.01 km/h
    {0x03, 1, {2, 2}, 0x06},                     // target inclination, 0.1 %
    {0x04, 2, {1, 2}, 0x07},                     // target resistance level
    {0x05, 3, {2, 2}, 0x08},                     // target power, W
    {0x06, 4, {1, 1}, 0x09},                     // target heart rate
    {0x07, std::nullopt, {0, 0}, 0x04},          // start or resume
    {0x08, std::nullopt, {1, 1}, 0x02},          // stop (1) or pause (2)
    {0x09, 5, {2, 2}, 0x0a},                     // targeted expended energy
    {0x0a, 6, {2, 2}, 0x0b},                     // targeted steps
    {0x0b, 7, {2, 2}, 0x0c},                     // targeted strides
    {0x0c, 8, {3, 3}, 0x0d},                     // targeted distance
    {0x0d, 9, {2, 2}, 0x0e},                     // targeted training time
    {0x0e, 10, {4, 4}, 0x0f},                    // time in two heart-rate zones
    {0x0f, 11, {6, 6}, 0x10},                    // time in three zones
    {0x10, 12, {10, 10}, 0x11},                  // time in five zones
    {0x11, 13, {6, 6}, 0x12},                    // indoor bike simulation parameters
    {0x12, 14, {2, 2}, 0x13},                    // wheel circumference
    {0x13, 15, {1, 1}, std::nullopt},            // spin down control (its status says how it goes)
    {0x14, 16, {2, 2}, 0x15},                    // targeted cadence
};

std::uint16_t u16_at(const Bytes& b, std::size_t i) { return static_cast<std::uint16_t>(b[i] | b[i + 1] << 8); }
std::int16_t s16_at(const Bytes& b, std::size_t i) { return static_cast<std::int16_t>(u16_at(b, i)); }

void put_s16(Bytes& b, std::size_t i, std::int32_t value) {
    auto v = static_cast<std::uint16_t>(static_cast<std::int16_t>(std::clamp<std::int32_t>(value, -32768, 32767)));
    b[i] = static_cast<std::uint8_t>(v & 0xff);
    b[i + 1] = static_cast<std::uint8_t>(v >> 8);
}

// A range characteristic's value: minimum and maximum (signed or not, two bytes each) and the
// increment, which this machine does not insist on.
std::optional<FtmsRange> range_of(const std::map<Uuid, std::vector<Bytes>>& reads, std::uint16_t uuid, bool is_signed) {
    auto found = reads.find(base_uuid(uuid));
    if (found == reads.end() || found->second.empty() || found->second.front().size() < 4) return std::nullopt;
    const Bytes& b = found->second.front();
    if (is_signed) return FtmsRange{s16_at(b, 0), s16_at(b, 2)};
    return FtmsRange{u16_at(b, 0), u16_at(b, 2)};
}

bool within(const std::optional<FtmsRange>& range, std::int32_t value) {
    return !range || (value >= range->min && value <= range->max);
}

// Where a field of Indoor Bike Data starts, by the flags before it; the fields in the profile's
// order with their sizes (bit 0 clear means the speed is there).
std::optional<std::size_t> bike_field(std::uint16_t flags, int bit) {
    static constexpr std::uint8_t SIZES[] = {2, 2, 2, 2, 3, 2, 2};
    std::size_t at = 2;
    for (int i = 0; i < bit; ++i) {
        bool present = i == 0 ? !(flags & 1) : (flags >> i) & 1;
        if (present) at += SIZES[i];
    }
    bool present = bit == 0 ? !(flags & 1) : (flags >> bit) & 1;
    if (!present) return std::nullopt;
    return at;
}

}  // namespace

FtmsControl FtmsControl::from_reads(const std::map<Uuid, std::vector<Bytes>>& reads) {
    FtmsControl control;
    auto feature = reads.find(base_uuid(0x2acc));
    if (feature != reads.end() && !feature->second.empty() && feature->second.front().size() >= 8) {
        const Bytes& b = feature->second.front();
        control.target_features_ = static_cast<std::uint32_t>(b[4] | b[5] << 8 | b[6] << 16) |
                                   static_cast<std::uint32_t>(b[7]) << 24;
    }
    control.speed_range_ = range_of(reads, 0x2ad4, false);
    control.incline_range_ = range_of(reads, 0x2ad5, true);
    control.resistance_range_ = range_of(reads, 0x2ad6, true);
    control.power_range_ = range_of(reads, 0x2ad8, true);
    return control;
}

void FtmsControl::reset() {
    controlled_ = false;
    target_power_.reset();
    target_resistance_.reset();
    target_speed_.reset();
    target_incline_.reset();
    shown_power_.reset();
    shown_speed_.reset();
}

FtmsControl::Answer FtmsControl::on_write(const Bytes& request) {
    const std::uint8_t op = request.empty() ? 0x00 : request[0];
    auto answer = [&](FtmsResult result) {
        return Answer{.indication = {RESPONSE, op, static_cast<std::uint8_t>(result)}, .status = {}};
    };
    if (request.empty()) return answer(FtmsResult::InvalidParameter);
    const Request* known = nullptr;
    for (const Request& r : REQUESTS) {
        if (r.op == op) known = &r;
    }
    if (!known) return answer(FtmsResult::NotSupported);
    if (known->feature && target_features_ && !((*target_features_ >> *known->feature) & 1)) {
        return answer(FtmsResult::NotSupported);
    }
    if (op != 0x00 && !controlled_) return answer(FtmsResult::ControlNotPermitted);
    const Bytes parameter(request.begin() + 1, request.end());
    if (parameter.size() != known->sizes[0] && parameter.size() != known->sizes[1]) {
        return answer(FtmsResult::InvalidParameter);
    }

    std::int32_t value = 0;
    switch (op) {
        case 0x02: value = u16_at(parameter, 0); break;
        case 0x03:
        case 0x05: value = s16_at(parameter, 0); break;
        case 0x04: value = parameter.size() == 1 ? parameter[0] : s16_at(parameter, 0); break;
        default: break;
    }
    bool valid = true;
    switch (op) {
        case 0x02: valid = within(speed_range_, value); break;
        case 0x03: valid = within(incline_range_, value); break;
        case 0x04: valid = within(resistance_range_, value); break;
        case 0x05: valid = within(power_range_, value); break;
        case 0x08: valid = parameter[0] == 0x01 || parameter[0] == 0x02; break;
        default: break;
    }
    if (!valid) return answer(FtmsResult::InvalidParameter);

    switch (op) {
        case 0x00: controlled_ = true; break;
        case 0x01: reset(); break;
        case 0x04:
            // A resistance leaves the power mode, as a simulation does.
            target_resistance_ = static_cast<std::int16_t>(value);
            target_power_.reset();
            break;
        case 0x02: target_speed_ = static_cast<std::uint16_t>(value); break;
        case 0x03: target_incline_ = static_cast<std::int16_t>(value); break;
        case 0x05: target_power_ = static_cast<std::int16_t>(value); break;
        case 0x08:
            target_power_.reset();
            target_speed_.reset();
            break;
        case 0x11: target_power_.reset(); break;
        default: break;
    }
    Answer done = answer(FtmsResult::Success);
    if (known->status) {
        Bytes status{*known->status};
        status.insert(status.end(), parameter.begin(), parameter.end());
        done.status.push_back(std::move(status));
    }
    return done;
}

Bytes FtmsControl::shape(const Uuid& characteristic, Bytes data) {
    if (data.size() < 2) return data;
    if (characteristic == base_uuid(0x2ad2)) return shape_bike(std::move(data));
    if (characteristic == base_uuid(0x2acd)) return shape_treadmill(std::move(data));
    return data;
}

Bytes FtmsControl::shape_treadmill(Bytes data) {
    const std::uint16_t flags = u16_at(data, 0);
    std::size_t at = 2;
    if (!(flags & 0x01)) {  // the speed, 0.01 km/h
        if (!target_speed_) {
            shown_speed_.reset();
        } else if (at + 2 <= data.size()) {
            std::int32_t from = shown_speed_ ? *shown_speed_ : u16_at(data, at);
            std::int32_t shown = from + std::clamp<std::int32_t>(*target_speed_ - from, -SPEED_STEP, SPEED_STEP);
            shown_speed_ = shown;
            data[at] = static_cast<std::uint8_t>(shown & 0xff);
            data[at + 1] = static_cast<std::uint8_t>(shown >> 8);
        }
        at += 2;
    }
    if (flags & 0x02) at += 2;  // average speed
    if (flags & 0x04) at += 3;  // total distance
    // the inclination (0.1 %) and the ramp angle that goes with it (0.1 degree)
    if ((flags & 0x08) && target_incline_ && at + 4 <= data.size()) {
        put_s16(data, at, *target_incline_);
        double degrees = std::atan(*target_incline_ / 1000.0) * 180.0 / std::numbers::pi;
        put_s16(data, at + 2, text::saturate<std::int32_t>(std::round(degrees * 10)));
    }
    return data;
}

Bytes FtmsControl::shape_bike(Bytes data) {
    const std::uint16_t flags = u16_at(data, 0);
    if (auto at = bike_field(flags, 5); at && target_resistance_ && *at + 2 <= data.size()) {
        put_s16(data, *at, *target_resistance_);
    }
    auto at = bike_field(flags, 6);
    if (!at || *at + 2 > data.size()) return data;
    if (!target_power_) {
        shown_power_.reset();
        return data;
    }
    std::int32_t from = shown_power_ ? *shown_power_ : s16_at(data, *at);
    std::int32_t shown = from + std::clamp<std::int32_t>(*target_power_ - from, -POWER_STEP_W, POWER_STEP_W);
    shown_power_ = shown;
    put_s16(data, *at, shown);
    return data;
}

}  // namespace movra::ble
