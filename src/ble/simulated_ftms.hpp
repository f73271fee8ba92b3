#pragma once
// The Fitness Machine control point of a simulated machine: it answers each write as the Fitness
// Machine Service has a machine answer (an indication of 0x80, the request's op code and a result
// code), reports what changed on the machine status characteristic, and shapes the machine's data
// by the targets it was given: the power of Indoor Bike Data follows a target power and its
// resistance level a target resistance; the speed and incline of Treadmill Data follow theirs.
// What the machine offers and within which ranges comes from the values recorded for its feature
// and range characteristics.

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "ble/central.hpp"

namespace movra::ble {

// Control point result codes.
enum class FtmsResult : std::uint8_t {
    Success = 0x01,
    NotSupported = 0x02,
    InvalidParameter = 0x03,
    OperationFailed = 0x04,
    ControlNotPermitted = 0x05,
};

struct FtmsRange {
    std::int32_t min = 0;
    std::int32_t max = 0;
};

class FtmsControl {
public:
    // From the first recorded value of each characteristic: Fitness Machine Feature (2acc) and the
    // supported speed (2ad4), inclination (2ad5), resistance (2ad6) and power (2ad8) ranges. Without
    // a feature value every target is offered; without a range any value is taken.
    static FtmsControl from_reads(const std::map<Uuid, std::vector<Bytes>>& reads);

    struct Answer {
        // The control point's indication: 0x80, the op code, the result.
        Bytes indication;
        // Fitness Machine Status notifications for what the request changed (none when refused).
        std::vector<Bytes> status;
    };
    Answer on_write(const Bytes& request);

    // The machine's notification as the targets shape it; other characteristics pass unchanged.
    Bytes shape(const Uuid& characteristic, Bytes data);

    // A new connection: no control, no targets.
    void reset();

    bool controlled() const { return controlled_; }
    std::optional<std::int16_t> target_power() const { return target_power_; }

private:
    std::optional<std::uint32_t> target_features_;
    std::optional<FtmsRange> speed_range_, incline_range_, resistance_range_, power_range_;
    bool controlled_ = false;
    std::optional<std::int16_t> target_power_;
    std::optional<std::int16_t> target_resistance_;
    std::optional<std::uint16_t> target_speed_;
    std::optional<std::int16_t> target_incline_;
    // The power and speed last sent while following a target: they move towards it a step at a time.
    std::optional<std::int32_t> shown_power_;
    std::optional<std::int32_t> shown_speed_;

    Bytes shape_bike(Bytes data);
    Bytes shape_treadmill(Bytes data);
};

}  // namespace movra::ble
