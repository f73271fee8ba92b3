#include "studio/workbench/reading_doubts.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace movra::studio {

namespace {


// A value unrelated to the one before moves by about twice its variance a step; one that moves by
// at least half that is nearer unrelated than related (its correlation with the packet before is at
// most one half).
constexpr double JUMPS_FROM = 1.0;
// And it moves this many times as roughly as the smoothest reading of the field: a field whose every
// reading is rough (a value sent many times a second with its noise) doubts none for it.
constexpr double JUMPS_BEYOND_SMOOTHEST = 3.0;
// A counter byte is one more than in the packet before in at least nine steps of ten: a packet lost
// now and then leaves it a counter.
constexpr std::uint64_t COUNTS_IN_TENTHS = 9;

// The mean squared step over the variance, from sums over `n` values.
std::optional<double> ratio(std::uint64_t n, double sum, double squares, double step_squares) {
    if (n < LEAST_JUDGED) return std::nullopt;
    const double count = static_cast<double>(n);
    const double mean = sum / count;
    const double variance = squares / count - mean * mean;
    if (!(variance > 0)) return std::nullopt;
    return step_squares / (count - 1) / variance;
}

// The byte that holds a two-byte reading's high part, and the one that holds its low part.
std::pair<std::uint32_t, std::uint32_t> high_and_low(const BaseReading& reading) {
    switch (reading.form) {
        case ReadingForm::U16le:
        case ReadingForm::U16leMasked: return {reading.second, reading.first};
        case ReadingForm::U16be:
        case ReadingForm::MinutesSeconds:
        case ReadingForm::U8: break;
    }
    return {reading.first, reading.second};
}

}  // namespace

std::optional<double> roughness(std::span<const std::int32_t> values, std::span<const std::size_t> order) {
    // Whole numbers below 2^16, at most a few hundred thousand of them: the sums are exact.
    std::uint64_t n = 0;
    std::uint64_t sum = 0;
    std::uint64_t squares = 0;
    std::uint64_t step_squares = 0;
    std::int64_t last = NO_VALUE;
    const auto take = [&](std::int32_t v) {
        if (v == NO_VALUE) return;
        const auto x = static_cast<std::int64_t>(v);
        if (last != NO_VALUE) step_squares += static_cast<std::uint64_t>((x - last) * (x - last));
        last = x;
        ++n;
        sum += static_cast<std::uint64_t>(x);
        squares += static_cast<std::uint64_t>(x * x);
    };
    if (order.empty())
        for (const std::int32_t v : values) take(v);
    else
        for (const std::size_t k : order) take(values[k]);
    return ratio(n, static_cast<double>(sum), static_cast<double>(squares), static_cast<double>(step_squares));
}

bool jumps_about(std::optional<double> rough, std::optional<double> smoothest) {
    if (!rough || *rough < JUMPS_FROM) return false;
    return !smoothest || *rough >= JUMPS_BEYOND_SMOOTHEST * *smoothest;
}

StreamBytes::StreamBytes(std::span<const SolveFrame> frames, std::span<const std::size_t> order,
                         std::size_t positions)
    : bytes_(positions) {
    struct Sums {
        std::uint64_t sum = 0;
        std::uint64_t squares = 0;
        std::uint64_t step_squares = 0;
    };
    std::vector<Sums> sums(positions);
    std::span<const std::uint8_t> before;
    const auto take = [&](std::span<const std::uint8_t> payload) {
        const std::size_t n = std::min(payload.size(), positions);
        const std::size_t both = std::min(n, before.size());
        for (std::size_t i = 0; i < n; ++i) {
            Byte& b = bytes_[i];
            const std::uint8_t v = payload[i];
            if (b.seen == 0) b.first = v;
            b.constant = b.constant && v == b.first;
            ++b.seen;
            sums[i].sum += v;
            sums[i].squares += static_cast<std::uint64_t>(v) * v;
            if (i < both) {
                const std::uint8_t was = before[i];
                const int step = static_cast<int>(v) - static_cast<int>(was);
                ++b.steps;
                b.changes += step != 0 ? 1 : 0;
                b.up_by_one += static_cast<std::uint8_t>(v - was) == 1 ? 1 : 0;
                sums[i].step_squares += static_cast<std::uint64_t>(step * step);
            }
        }
        before = payload.first(n);
    };
    if (order.empty())
        for (const SolveFrame& f : frames) take(f.payload);
    else
        for (const std::size_t k : order) take(frames[k].payload);
    for (std::size_t i = 0; i < positions; ++i) {
        bytes_[i].sum = static_cast<double>(sums[i].sum);
        bytes_[i].squares = static_cast<double>(sums[i].squares);
        bytes_[i].step_squares = static_cast<double>(sums[i].step_squares);
    }
}

bool StreamBytes::counter(std::uint32_t at) const {
    if (at >= bytes_.size()) return false;
    const Byte& b = bytes_[at];
    return b.seen >= LEAST_JUDGED && b.up_by_one * 10 >= b.steps * COUNTS_IN_TENTHS;
}

bool StreamBytes::constant(std::uint32_t at) const {
    return at < bytes_.size() && bytes_[at].seen >= LEAST_JUDGED && bytes_[at].constant;
}

std::optional<double> StreamBytes::byte_roughness(std::uint32_t at) const {
    if (at >= bytes_.size()) return std::nullopt;
    const Byte& b = bytes_[at];
    return ratio(b.seen, b.sum, b.squares, b.step_squares);
}

bool StreamBytes::counts(const BaseReading& reading) const {
    return counter(reading.first) || (reading.form != ReadingForm::U8 && counter(reading.second));
}

bool StreamBytes::constant_part(const BaseReading& reading) const {
    if (reading.form == ReadingForm::U8) return false;
    const auto [high, low] = high_and_low(reading);
    const bool high_constant = constant(high);
    const bool low_constant = constant(low);
    if (high_constant == low_constant) return false;
    if (low_constant) return true;
    const std::uint8_t mask = reading.form == ReadingForm::U16leMasked ? 0x7f : 0xff;
    return (bytes_[high].first & mask) != 0;
}

std::vector<Doubt> StreamBytes::doubts(const BaseReading& reading, bool field_counts, bool jumps) const {
    std::vector<Doubt> out;
    const bool two = reading.form != ReadingForm::U8;
    if (!field_counts)
        for (const std::uint32_t at : {reading.first, reading.second}) {
            if (counter(at)) {
                out.push_back({DoubtKind::Counter, at,
                               fmt::format("byte {} counts up by one with every packet, as a sequence number does", at)});
                break;
            }
            if (!two) break;
        }
    if (constant_part(reading)) {
        const auto [high, low] = high_and_low(reading);
        const std::uint32_t at = constant(low) ? low : high;
        out.push_back({DoubtKind::ConstantByte, at,
                       fmt::format("byte {} is {:02x} in every packet, so only one of its bytes carries the value", at,
                                   bytes_[at].first)});
    }
    if (jumps) {
        // The byte of the reading that moves most is the one said.
        std::uint32_t at = reading.first;
        if (two && byte_roughness(reading.second).value_or(0) > byte_roughness(reading.first).value_or(0))
            at = reading.second;
        const Byte& b = bytes_[at];
        out.push_back({DoubtKind::Jumps, at,
                       b.steps > 0 && b.changes == b.steps
                           ? fmt::format("byte {} changes on every packet, as a checksum does", at)
                           : fmt::format("byte {} jumps about from packet to packet, unlike a measured value", at)});
    }
    return out;
}

}  // namespace movra::studio
