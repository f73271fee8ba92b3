/*
 * Judges whether a reading that fits a field's notes behaves like a measured value over the whole
 * stream. judge_value finds the solver's base reading and scale whose compiled text equals the
 * table's expression. It builds per-byte SeriesSums through series_sums into a StreamBytes,
 * together with the checksum verdicts of PacketTotals. It then asks StreamBytes::doubts for the
 * counter, constant-byte, checksum, jump and seconds doubts. The jump verdict compares roughness
 * against the FieldMotion that field_motion derives from the key's candidates. bytes_read and
 * doubt_words serve reading_advice, which finds the bytes a field reads and puts its doubts into
 * words.
 */
#include "studio/workbench/reading_doubts.hpp"

#include <algorithm>
#include <numeric>
#include <variant>

#include <fmt/format.h>

#include "registry/expr_parse.hpp"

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
// The most a byte of seconds holds.
constexpr std::int32_t LAST_SECOND = 59;

// The byte that holds a two-byte reading's high part, and the one that holds its low part.
std::pair<std::uint32_t, std::uint32_t> high_and_low(const BaseReading& reading) {
    // Little-endian forms keep the low byte at `first` and the high byte at `second`; every other
    // form is taken high-first, and for U8 the pair simply repeats `first` and `second` as they
    // are.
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

std::vector<std::size_t> time_order(std::span<const SolveFrame> frames) {
    // An empty result means the frames already come in order of t, which series_sums reads as "use
    // the values as they are"; the stable sort keeps frames with equal t in their arrival order.
    if (std::ranges::is_sorted(frames, {}, &SolveFrame::t)) return {};
    const auto earlier = [&](std::size_t a, std::size_t b) { return frames[a].t < frames[b].t; };
    std::vector<std::size_t> by_time(frames.size());
    std::iota(by_time.begin(), by_time.end(), std::size_t{0});
    std::stable_sort(by_time.begin(), by_time.end(), earlier);
    return by_time;
}

SeriesSums series_sums(std::span<const std::int32_t> values, std::span<const std::size_t> order, bool bytes,
                       bool whole) {
    // Whole numbers below 2^16, at most a few hundred thousand of them: the sums are exact.
    SeriesSums s;
    if (order.empty() && whole) {
        // Every frame valued and in time order, as a recording comes: plain loops the compiler
        // runs several values at a time.
        if (values.empty()) return s;
        const std::int32_t* v = values.data();
        const std::size_t n = values.size();
        std::uint64_t sum = 0;
        std::uint64_t squares = 0;
        std::int32_t highest = 0;
        for (std::size_t k = 0; k < n; ++k) {
            // Values here are whole and below 2^16, so the unsigned cast loses nothing and each
            // square fits easily in 64 bits.
            const auto x = static_cast<std::uint32_t>(v[k]);
            sum += x;
            squares += static_cast<std::uint64_t>(x) * x;
            highest = std::max(highest, v[k]);
        }
        // A step lies between -65535 and 65535: its square fits 32 bits.
        std::uint64_t step_squares = 0;
        for (std::size_t k = 1; k < n; ++k) {
            // A negative step wraps in the unsigned cast, but its square modulo 2^32 is still the
            // true square: -3 becomes 2^32-3, whose square modulo 2^32 is 9.
            const auto d = static_cast<std::uint32_t>(v[k] - v[k - 1]);
            step_squares += d * d;
        }
        if (bytes)
            for (std::size_t k = 1; k < n; ++k) {
                s.changes += v[k] != v[k - 1] ? 1 : 0;
                // Masking the step to its low byte counts a wrap as a step of one: 255 then 0
                // gives -255, whose low byte is 1.
                s.up_by_one += ((v[k] - v[k - 1]) & 0xff) == 1 ? 1 : 0;
            }
        s.n = n;
        s.first = v[0];
        s.highest = highest;
        s.sum = sum;
        s.squares = squares;
        s.step_squares = step_squares;
        return s;
    }
    // NO_VALUE frames are skipped, so a step joins the two nearest valued frames and `first` is
    // the first valued one: 5, NO_VALUE, 8 gives one step whose square is 9.
    std::int64_t last = NO_VALUE;
    const auto take = [&](std::int32_t v) {
        if (v == NO_VALUE) return;
        const auto x = static_cast<std::int64_t>(v);
        if (last != NO_VALUE) {
            s.step_squares += static_cast<std::uint64_t>((x - last) * (x - last));
            s.changes += bytes && x != last ? 1 : 0;
            s.up_by_one += bytes && ((x - last) & 0xff) == 1 ? 1 : 0;
        } else {
            s.first = v;
        }
        last = x;
        s.highest = std::max(s.highest, v);
        ++s.n;
        s.sum += static_cast<std::uint64_t>(x);
        s.squares += static_cast<std::uint64_t>(x * x);
    };
    if (order.empty())
        for (const std::int32_t v : values) take(v);
    else
        for (const std::size_t k : order) take(values[k]);
    return s;
}

std::optional<double> roughness(const SeriesSums& s, double still) {
    // The `!(variance > 0)` test below also turns away a variance that rounding leaves at or below
    // zero.
    if (s.n < LEAST_JUDGED || s.step_squares == 0) return std::nullopt;
    const double count = static_cast<double>(s.n);
    const double mean = static_cast<double>(s.sum) / count;
    const double variance = static_cast<double>(s.squares) / count - mean * mean;
    if (!(variance > 0)) return std::nullopt;
    // Example: sixteen values alternating 0 and 1 give a mean of 0.5, a variance of 0.25 and
    // fifteen steps of one, so 15/15/0.25 = 4 with still 0; with still 1 it is 1/1.25 = 0.8.
    return static_cast<double>(s.step_squares) / (count - 1) / (variance + still * still);
}

bool jumps_about(std::optional<double> rough, std::optional<double> smoothest) {
    if (!rough || *rough < JUMPS_FROM) return false;
    // Example: a smoothest of 0.5 needs a roughness of at least 1.5; with no smoothest, any
    // roughness from 1 up counts as jumping.
    return !smoothest || *rough >= JUMPS_BEYOND_SMOOTHEST * *smoothest;
}

PacketTotals::PacketTotals(std::span<const SolveFrame> frames) : sums_(frames.size()) {
    std::optional<std::uint8_t> xor_all;
    // The XOR place needs at least LEAST_JUDGED frames, all of one length and all XOR-ing to the
    // same byte as the first; otherwise xor_last_ stays empty.
    bool xor_same = frames.size() >= LEAST_JUDGED;
    const std::size_t length = frames.empty() ? 0 : frames.front().payload.size();
    for (std::size_t k = 0; k < frames.size(); ++k) {
        std::uint8_t sum = 0;
        std::uint8_t all = 0;
        for (const std::uint8_t b : frames[k].payload) {
            // The cast keeps the sum modulo 256, the same arithmetic the checksum test uses.
            sum = static_cast<std::uint8_t>(sum + b);
            all ^= b;
        }
        sums_[k] = sum;
        if (!xor_all) xor_all = all;
        xor_same = xor_same && all == *xor_all && frames[k].payload.size() == length;
    }
    if (xor_same && length > 0) xor_last_ = length - 1;
}

Checksum PacketTotals::checksum(std::uint32_t at, std::span<const std::int32_t> values) const {
    // The byte b is the sum of the others and c when 2b - (the packet's sum) is c on every packet.
    std::size_t n = 0;
    std::int32_t c = NO_VALUE;
    std::int32_t first = NO_VALUE;
    bool changes = false;
    bool same = true;
    for (std::size_t k = 0; k < values.size(); ++k) {
        const std::int32_t v = values[k];
        if (v == NO_VALUE) continue;
        // Because the packet sum includes v, 2v minus the sum is v minus the other bytes: with
        // others summing to 0x30 and v = 0x35, the sum is 0x65 and 0x6a - 0x65 = 5, the constant
        // c.
        const std::int32_t here = (2 * v - sums_[k]) & 0xff;
        if (n++ == 0) {
            c = here;
            first = v;
        }
        same = same && here == c;
        // A byte that never changes would repeat c trivially, so at least one valued packet must
        // differ from the first.
        changes = changes || v != first;
    }
    if (n < LEAST_JUDGED || !changes) return Checksum::None;
    if (same) return Checksum::Sum;
    // Failing the sum test, the byte is a XOR checksum only at the one place the constructor
    // found.
    return xor_last_ == at ? Checksum::Xor : Checksum::None;
}

void StreamBytes::add(std::uint32_t at, const SeriesSums& sums, Checksum checksum) {
    // Positions past the size given at construction are ignored. changing_ grows on every add, so
    // each position is added once.
    if (at >= bytes_.size()) return;
    bytes_[at] = sums;
    checksums_[at] = checksum;
    changing_ += sums.changes > 0 ? 1 : 0;
}

Checksum StreamBytes::checksum(std::uint32_t at) const {
    // With fewer than three changing bytes, a byte that follows another may be the same value sent
    // twice, so no checksum verdict is given.
    return at < checksums_.size() && changing_ >= 3 ? checksums_[at] : Checksum::None;
}

bool StreamBytes::checks(const BaseReading& reading) const {
    return checksum(reading.first) != Checksum::None || checksum(reading.second) != Checksum::None;
}

bool StreamBytes::counter(std::uint32_t at) const {
    if (at >= bytes_.size()) return false;
    const SeriesSums& b = bytes_[at];
    // Example: n = 21 gives 20 steps, so at least 18 of them must go up by one (180 >= 180).
    return b.n >= LEAST_JUDGED && b.up_by_one * 10 >= (b.n - 1) * COUNTS_IN_TENTHS;
}

bool StreamBytes::constant(std::uint32_t at) const {
    return at < bytes_.size() && bytes_[at].n >= LEAST_JUDGED && bytes_[at].changes == 0;
}

// Unlike counter and constant, this needs no LEAST_JUDGED values: a single change is enough.
bool StreamBytes::changes(std::uint32_t at) const { return at < bytes_.size() && bytes_[at].changes > 0; }

bool StreamBytes::counts(const BaseReading& reading) const {
    // `second` is looked at only for two-byte forms.
    return counter(reading.first) || (reading.form != ReadingForm::U8 && counter(reading.second));
}

bool StreamBytes::constant_part(const BaseReading& reading) const {
    if (reading.form == ReadingForm::U8) return false;
    const auto [high, low] = high_and_low(reading);
    const bool high_constant = constant(high);
    const bool low_constant = constant(low);
    // Both bytes constant, or both changing, casts no doubt.
    if (high_constant == low_constant) return false;
    if (low_constant) return true;
    // A constant high byte doubts the reading only when its value, masked, is non-zero; for
    // U16leMasked the top bit is left out, so a high byte held at 0x80 passes.
    const std::uint8_t mask = reading.form == ReadingForm::U16leMasked ? 0x7f : 0xff;
    return (bytes_[high].first & mask) != 0;
}

bool StreamBytes::seconds_past_minute(const BaseReading& reading) const {
    return reading.form == ReadingForm::MinutesSeconds && reading.second < bytes_.size() &&
           bytes_[reading.second].highest > LAST_SECOND && changes(reading.first);
}

bool StreamBytes::doubted(const BaseReading& reading, bool field_counts) const {
    return (!field_counts && counts(reading)) || constant_part(reading) || checks(reading) ||
           seconds_past_minute(reading);
}

std::vector<Doubt> StreamBytes::doubts(const BaseReading& reading, bool field_counts, bool jumps) const {
    std::vector<Doubt> out;
    const bool two = reading.form != ReadingForm::U8;
    // At most one counter doubt is given: the first counting byte ends the loop, and a one-byte
    // reading looks only at `first`.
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
        // The doubt names the constant byte itself, the low one when that is the one that stays
        // put.
        const std::uint32_t at = constant(low) ? low : high;
        out.push_back({DoubtKind::ConstantByte, at,
                       fmt::format("byte {} is {:02x} in every packet, so only one of its bytes carries the value", at,
                                   bytes_[at].first)});
    }
    // The first checksum byte found ends the list at once, so no jumps or seconds doubt follows it
    // and the other byte is not looked at.
    for (const std::uint32_t at : {reading.first, reading.second}) {
        if (checksum(at) == Checksum::None) continue;
        out.push_back({DoubtKind::Jumps, at,
                       checksum(at) == Checksum::Sum
                           ? fmt::format("byte {} adds up the packet's other bytes, as a checksum does", at)
                           : fmt::format("byte {} is the XOR of the packet's other bytes, as a checksum is", at)});
        return out;
    }
    if (jumps) {
        // The byte of the reading that moves most is the one said.
        std::uint32_t at = reading.first;
        const auto rough = [&](std::uint32_t byte) {
            return byte < bytes_.size() ? roughness(bytes_[byte]).value_or(0) : 0;
        };
        // On a tie `first` is named; a position past the stream's bytes rates 0.
        if (two && rough(reading.second) > rough(reading.first)) at = reading.second;
        const SeriesSums& b = at < bytes_.size() ? bytes_[at] : SeriesSums{};
        // The checksum wording is chosen when the byte changed on every step, that is when its
        // changes equal n - 1.
        out.push_back({DoubtKind::Jumps, at,
                       b.n > 1 && b.changes == b.n - 1
                           ? fmt::format("byte {} changes on every packet, as a checksum does", at)
                           : fmt::format("byte {} jumps about from packet to packet, unlike a measured value", at)});
    } else if (seconds_past_minute(reading)) {
        // The seconds doubt is given only when the reading was not already found to jump.
        out.push_back({DoubtKind::Jumps, reading.second,
                       fmt::format("byte {} goes up to {}, past the {} a byte of seconds holds, so the value leaps "
                                   "whenever byte {} changes",
                                   reading.second, bytes_[reading.second].highest, LAST_SECOND, reading.first)});
    }
    return out;
}

FieldMotion field_motion(std::span<const Candidate> candidates, std::span<const SeriesSums> sums,
                         std::span<const BaseReading> readings, const StreamBytes& bytes, const FieldFacts& facts,
                         double tolerance) {
    FieldMotion out;
    out.tolerance = tolerance;
    // Each candidate is judged against the tolerance in its raw units: a tolerance of 0.5 at a
    // factor of 0.1 holds still within 5 raw counts.
    const auto rough = [&](const Candidate& c) {
        return roughness(sums[c.reading], tolerance / READING_SCALES[c.scale].factor);
    };
    std::uint64_t most = 0;
    for (const Candidate& c : candidates) {
        // `most` is taken over every candidate, doubted or not, so a wrapping low byte comes only
        // from a candidate that fits as many notes as the best of all.
        most = std::max(most, c.fits);
        if (!c.varies || bytes.doubted(readings[c.reading], facts.counts)) continue;
        if (const auto r = rough(c); r && (!out.smoothest || *r < *out.smoothest)) out.smoothest = r;
    }
    for (const Candidate& c : candidates) {
        const BaseReading& reading = readings[c.reading];
        // Only smooth two-byte readings that are not doubted and fit the most notes give a
        // wrapping low byte.
        if (reading.form == ReadingForm::U8 || reading.form == ReadingForm::MinutesSeconds || c.fits != most ||
            bytes.doubted(reading, facts.counts) || jumps_about(rough(c), out.smoothest))
            continue;
        const std::uint32_t low = high_and_low(reading).second;
        // Each low byte is listed once, however many candidates share it.
        if (std::ranges::find(out.wrapping, low) == out.wrapping.end()) out.wrapping.push_back(low);
    }
    return out;
}

bool jumps_about(const BaseReading& reading, double factor, const SeriesSums& sums, const FieldFacts& facts,
                 const FieldMotion& motion) {
    if (!jumps_about(roughness(sums, motion.tolerance / factor), motion.smoothest)) return false;
    // Example: at a factor of 1 with a known max of 1000, a byte that can show only 255 and is the
    // low byte of a smooth two-byte reading is not said to jump.
    const bool wraps = reading.form == ReadingForm::U8 && facts.known && 255 * factor < facts.max &&
                       std::ranges::find(motion.wrapping, reading.first) != motion.wrapping.end();
    return !wraps;
}

std::optional<JudgedValue> judge_value(const core::Expr& value, std::span<const SolveFrame> frames,
                                       const KeyAnswer& answer, const FieldFacts& facts) {
    std::set<std::uint64_t> positions;
    if (!bytes_read(value, positions) || positions.empty()) return std::nullopt;
    std::size_t longest = 0;
    for (const SolveFrame& f : frames) longest = std::max(longest, f.payload.size());
    const std::vector<BaseReading> readings = base_readings(longest);
    // Only the readings that start where the value reads are compiled and compared with it.
    const std::uint64_t first = *positions.begin();
    for (const BaseReading& reading : readings) {
        if (std::min(reading.first, reading.second) != first) continue;
        for (const ReadingScale& scale : READING_SCALES) {
            std::string text = scaled_expr(reading.text, scale.suffix);
            const auto made = registry::compile_expr(text, {});
            // The first reading and scale whose compiled text equals the value decide the
            // judgement; later matches are never looked at.
            if (!made || !(*made == value)) continue;
            const std::vector<std::size_t> order = time_order(frames);
            std::vector<std::int32_t> values;
            // Byte statistics stop at SOLVE_MAX_BYTES even when the packets are longer.
            StreamBytes bytes(std::min(longest, SOLVE_MAX_BYTES));
            const auto whole = [&] { return std::ranges::find(values, NO_VALUE) == values.end(); };
            const PacketTotals totals(frames);
            for (std::uint32_t at = 0; at < std::min(longest, SOLVE_MAX_BYTES); ++at) {
                read_frames(BaseReading{{}, ReadingForm::U8, at, at}, frames, values);
                // whole() is evaluated after this position's read, so it describes this byte's
                // values and picks series_sums' path for them.
                bytes.add(at, series_sums(values, order, true, whole()), totals.checksum(at, values));
            }
            read_frames(reading, frames, values);
            // The scale factor turns the field's tolerance into the reading's raw units inside
            // jumps_about.
            const bool jumps =
                jumps_about(reading, scale.factor, series_sums(values, order, false, whole()), facts, answer.motion);
            return JudgedValue{std::move(text), bytes.doubts(reading, facts.counts, jumps)};
        }
    }
    return std::nullopt;
}

bool bytes_read(const core::Expr& e, std::set<std::uint64_t>& out) {
    // A constant reads no bytes but leaves the value judgeable; any node other than a constant, a
    // read or a binary makes the result false.
    if (std::holds_alternative<core::Expr::Const>(e.node)) return true;
    if (const auto* read = std::get_if<core::Expr::Read>(&e.node)) {
        // A read adds every byte of its width from its position, so a two-byte read at 9 adds 9
        // and 10.
        for (std::uint64_t k = 0; k < core::width(read->reader); ++k) out.insert(read->position + k);
        return true;
    }
    const auto* binary = std::get_if<core::Expr::Binary>(&e.node);
    // The left side's bytes stay in `out` even when the right side then fails.
    return binary && bytes_read(*binary->left, out) && bytes_read(*binary->right, out);
}

std::string doubt_words(const std::vector<Doubt>& doubts) {
    std::string words;
    // The doubts are joined with "; ", giving an empty string when there are none.
    for (const Doubt& d : doubts) words += (words.empty() ? "" : "; ") + d.words;
    return words;
}

}  // namespace movra::studio
