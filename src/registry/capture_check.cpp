#include "registry/capture_check.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "capture/withdrawals.hpp"
#include "core/drive.hpp"
#include "core/model.hpp"
#include "registry/value_samples.hpp"
#include "text/hex.hpp"
#include "text/number.hpp"

namespace movra::registry {

namespace {

using capture::Confirm;
using capture::Header;
using capture::Line;
using capture::Note;
using capture::Packet;
using capture::PacketKind;

constexpr std::string_view DEVICE_ID = "capture";
constexpr std::uint64_t TICK_MS = 1000;
// A gap longer than this is not ticked through second by second.
constexpr std::uint64_t JUMP_AFTER_MS = 60000;
// Across such a gap the core sees one tick this long after the one that was due.
constexpr std::uint64_t JUMP_TICK_MS = 30000;
// What was decoded from 8 s before to 2 s after a note counts for it.
constexpr std::uint64_t WINDOW_BEFORE_MS = 8000;
constexpr std::uint64_t WINDOW_AFTER_MS = 2000;
// A note the table fails is looked for this far before its window, in case it was typed late.
constexpr std::uint64_t LATE_BEFORE_MS = 10000;
constexpr double TOLERANCE_SLACK = 1e-9;
constexpr double CONFIRM_EPSILON = 1e-6;

// Folds one event into the tally: its values go into `samples` when given, else into the stats
// records.
[[gnu::noinline]] void tally_event(CaptureStats& stats, ValueSamples* samples, const core::CoreEvent& event) {
    if (const auto* appeared = std::get_if<core::CoreEvent::SourceAppeared>(&event.event)) {
        stats.sources.insert(appeared->source_id.str());
    } else if (const auto* values = std::get_if<core::CoreEvent::Values>(&event.event)) {
        if (!values->stale) ++stats.decoded;
        for (const auto& key : values->out_of_range) ++stats.out_of_range[key];
        if (samples)
            samples->add(values->source_id, values->t, values->fields, values->stale);
        else
            stats.records.emplace_back(values->source_id.str(), values->t, numeric_values(values->fields),
                                       values->stale);
    }
}

// The same for every event. Inline where a packet's events are folded: most are one values event
// with no key out of range, taken here as tally_event takes it.
[[gnu::always_inline]] inline void tally(CaptureStats& stats, ValueSamples* samples,
                                         std::span<const core::CoreEvent> events) {
    for (const auto& event : events) {
        const auto* values = std::get_if<core::CoreEvent::Values>(&event.event);
        if (values && samples && values->out_of_range.empty()) {
            if (!values->stale) ++stats.decoded;
            samples->add(values->source_id, values->t, values->fields, values->stale);
        } else {
            tally_event(stats, samples, event);
        }
    }
}

// The core's clock during the replay: a tick at every whole second of recorded time, ahead of
// each timed line.
class Clock {
public:
    // Inline for the common case, a line before the next whole second (several come to each).
    void advance_to(core::Core& engine, CaptureStats& stats, ValueSamples& samples, std::uint64_t t) {
        if (t >= next_) tick_to(engine, stats, samples, t);
    }

private:
    [[gnu::noinline]] void tick_to(core::Core& engine, CaptureStats& stats, ValueSamples& samples, std::uint64_t t) {
        if (ended_) return;
        // Written as a difference so that no sum overflows.
        if (t > next_ && t - next_ > JUMP_AFTER_MS) {
            next_ += JUMP_TICK_MS;
            tally(stats, &samples, engine.tick(next_));
            next_ = t / TICK_MS * TICK_MS;
        }
        while (next_ <= t) {
            tally(stats, &samples, engine.tick(next_));
            // The next whole second lies beyond any time a line can carry.
            if (next_ > std::numeric_limits<std::uint64_t>::max() - TICK_MS) {
                ended_ = true;
                return;
            }
            next_ += TICK_MS;
        }
    }

    std::uint64_t next_ = TICK_MS;
    bool ended_ = false;
};

std::optional<std::uint64_t> line_time(const Line& line) {
    return std::visit(
        [](const auto& l) -> std::optional<std::uint64_t> {
            if constexpr (std::is_same_v<std::decay_t<decltype(l)>, Header>)
                return std::nullopt;
            else
                return l.t;
        },
        line);
}

std::string seconds_text(std::uint64_t t) { return text::float_fixed(static_cast<double>(t) / 1000.0, 0); }

// Where `r` lies relative to the window around `at`; sums saturate, so the comparisons are
// exact even where the window would reach below zero or past the largest time.
bool in_window(std::uint64_t r, std::uint64_t at) {
    return text::sat_add(r, WINDOW_BEFORE_MS) >= at && r <= text::sat_add(at, WINDOW_AFTER_MS);
}

bool within_tolerance(const Tolerance& tolerance, double expected, double value) {
    const double allowed = std::max(tolerance.abs, std::abs(expected) * tolerance.pct / 100.0);
    return std::abs(value - expected) <= allowed + TOLERANCE_SLACK;
}

// The part of a source id that names its table: up to the first ":", or all of it.
std::string_view table_part(std::string_view source_id) { return source_id.substr(0, source_id.find(':')); }

// Searches over the samples by time, with the answers a scan of every sample in event order
// gives. Samples are usually in time order and are searched in place. A few out of order (a packet
// recorded late, or early) are set apart: the others are still in order and searched in place, and
// those few are looked at one by one. Only samples in disorder throughout are searched through
// their positions sorted by time.
class RecordIndex {
public:
    explicit RecordIndex(const ValueSamples& samples) : samples_(samples) {
        if (samples_.in_time_order()) return;
        if (set_apart()) return;
        by_time_.resize(samples_.size());
        for (std::size_t i = 0; i < samples_.size(); ++i) by_time_[i] = static_cast<std::uint32_t>(i);
        std::ranges::stable_sort(by_time_, {}, [&](std::uint32_t i) { return samples_.time(i); });
    }

    // The values of `key` in the samples that are not stale and lie in the window around `at`,
    // in event order.
    std::vector<double> window_values(std::string_view key, std::uint64_t at) const {
        std::vector<double> found;
        const std::uint32_t id = samples_.key_id(key);
        if (id == ValueSamples::NONE) return found;
        const auto take = [&](std::size_t i) {
            if (samples_.stale(i) || !in_window(samples_.time(i), at)) return;
            if (auto v = samples_.value(i, id)) found.push_back(*v);
        };
        const auto after_start = [&](std::uint64_t t) { return text::sat_add(t, WINDOW_BEFORE_MS) >= at; };
        const std::uint64_t last = text::sat_add(at, WINDOW_AFTER_MS);
        const auto before_end = [&](std::uint64_t t) { return t <= last; };
        const auto push = [&](double v) { found.push_back(v); };
        if (by_time_.empty()) {
            // In time order every sample from the first after the window's start to the last before
            // its end lies in it; the samples set apart lie anywhere, and are taken in their place.
            const std::size_t first = first_in_order_where(after_start);
            auto apart = apart_.begin();
            for (; apart != apart_.end() && *apart < first; ++apart) take(*apart);
            for (std::size_t from = first;;) {
                const std::size_t to = apart == apart_.end() ? samples_.size() : *apart;
                if (samples_.values_while(from, to, id, before_end, push) < to || apart == apart_.end()) break;
                take(*apart);
                from = *apart++ + 1;
            }
            for (; apart != apart_.end(); ++apart) take(*apart);
            return found;
        }
        auto first = std::partition_point(by_time_.begin(), by_time_.end(),
                                          [&](std::uint32_t i) { return !after_start(samples_.time(i)); });
        auto end = std::partition_point(first, by_time_.end(), [&](std::uint32_t i) { return before_end(samples_.time(i)); });
        std::vector<std::uint32_t> positions(first, end);
        std::ranges::sort(positions);
        for (std::uint32_t i : positions) take(i);
        return found;
    }

    // The latest sample by time (the later in event order at one time) of `key` that is not stale,
    // lies from `lower` to `upper` and whose value `fits`: its time and value.
    template <typename Fits>
    std::optional<std::pair<std::uint64_t, double>> latest_between(std::string_view key, std::uint64_t lower,
                                                                   std::uint64_t upper, const Fits& fits) const {
        std::optional<std::pair<std::uint64_t, double>> found;
        const std::uint32_t id = samples_.key_id(key);
        if (id == ValueSamples::NONE || lower > upper) return found;
        const auto look = [&](std::size_t i) {
            const std::uint64_t t = samples_.time(i);
            if (samples_.stale(i) || t < lower || t > upper || (found && t < found->first)) return;
            if (const auto v = samples_.value(i, id); v && fits(*v)) found = std::pair{t, *v};
        };
        if (by_time_.empty()) {
            for (std::uint32_t i : apart_) look(i);
            auto apart = apart_.begin();
            for (std::size_t i = first_in_order_where([&](std::uint64_t t) { return t >= lower; }); i < samples_.size();
                 ++i) {
                while (apart != apart_.end() && *apart < i) ++apart;
                if (apart != apart_.end() && *apart == i) continue;
                if (samples_.time(i) > upper) break;
                look(i);
            }
            return found;
        }
        auto from = std::partition_point(by_time_.begin(), by_time_.end(),
                                         [&](std::uint32_t i) { return samples_.time(i) < lower; });
        for (; from != by_time_.end() && samples_.time(*from) <= upper; ++from) look(*from);
        return found;
    }

    // The latest value of `key` that the source had decoded by `at`, latest in event order; stale
    // samples count.
    std::optional<double> latest(std::string_view source_id, std::string_view key, std::uint64_t at) {
        const std::uint32_t source = samples_.source_id(source_id);
        const std::uint32_t id = samples_.key_id(key);
        if (source == ValueSamples::NONE || id == ValueSamples::NONE) return std::nullopt;
        const auto has = [&](std::size_t i) { return samples_.source(i) == source && samples_.value(i, id); };
        if (by_time_.empty()) {
            // The latest of the samples in order that are not later than `at`, and the latest of
            // those set apart: the later of the two.
            std::optional<std::size_t> found;
            for (std::uint32_t i : apart_)
                if (samples_.time(i) <= at && has(i)) found = i;
            auto apart = apart_.end();
            for (std::size_t i = first_in_order_where([&](std::uint64_t t) { return t > at; }); i-- > 0;) {
                if (found && i < *found) break;
                while (apart != apart_.begin() && *std::prev(apart) > i) --apart;
                if (apart != apart_.begin() && *std::prev(apart) == i) continue;
                if (has(i)) {
                    found = i;
                    break;
                }
            }
            if (!found) return std::nullopt;
            return samples_.value(*found, id);
        }
        // The samples of the source that carry the key, by time, each with the latest position in
        // event order among them up to it: made once for every pair asked about.
        auto [slot, made] = latest_by_time_.try_emplace(std::pair{source, id});
        std::vector<Latest>& list = slot->second;
        if (made) {
            for (std::uint32_t i : by_time_) {
                if (!has(i)) continue;
                list.push_back({samples_.time(i), list.empty() ? i : std::max(i, list.back().position)});
            }
        }
        auto end = std::ranges::partition_point(list, [&](const Latest& l) { return l.t <= at; });
        if (end == list.begin()) return std::nullopt;
        return samples_.value(std::prev(end)->position, id);
    }

private:
    struct Latest {
        std::uint64_t t;
        std::uint32_t position;
    };

    // At most this many samples are set apart: each is looked at for every note and confirmation.
    static constexpr std::size_t MOST_APART = 1024;

    // Sets apart the samples out of order, when they are few: those earlier than one before them,
    // or else those later than one after them (a sample recorded late, or one recorded early,
    // leaves all the others in order one way or the other). False when both are too many.
    bool set_apart() {
        const std::size_t n = samples_.size();
        std::uint64_t latest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const std::uint64_t t = samples_.time(i);
            if (t >= latest) {
                latest = t;
            } else if (apart_.size() == MOST_APART) {
                apart_.clear();
                break;
            } else {
                apart_.push_back(static_cast<std::uint32_t>(i));
            }
            if (i + 1 == n) return true;
        }
        std::uint64_t earliest = std::numeric_limits<std::uint64_t>::max();
        for (std::size_t i = n; i-- > 0;) {
            const std::uint64_t t = samples_.time(i);
            if (t <= earliest) {
                earliest = t;
            } else if (apart_.size() == MOST_APART) {
                apart_.clear();
                return false;
            } else {
                apart_.push_back(static_cast<std::uint32_t>(i));
            }
        }
        std::ranges::reverse(apart_);
        return true;
    }

    // The first sample not set apart where `is_past(time)` holds (it holds from some sample on,
    // among those in order), the number of samples when none.
    template <typename Pred>
    std::size_t first_in_order_where(const Pred& is_past) const {
        // The first sample at or after `i` that is not set apart.
        const auto in_order_from = [&](std::size_t i) {
            for (auto apart = std::ranges::lower_bound(apart_, i); apart != apart_.end() && *apart == i; ++apart) ++i;
            return i;
        };
        std::size_t low = 0;
        std::size_t high = samples_.size();
        while (low < high) {
            const std::size_t mid = low + (high - low) / 2;
            const std::size_t at = in_order_from(mid);
            if (at == samples_.size() || is_past(samples_.time(at)))
                high = mid;
            else
                low = at + 1;
        }
        return in_order_from(low);
    }

    const ValueSamples& samples_;
    std::vector<std::uint32_t> apart_;     // positions, ascending, of the samples set apart
    std::vector<std::uint32_t> by_time_;   // positions sorted by time, when the samples are in disorder
    std::map<std::pair<std::uint32_t, std::uint32_t>, std::vector<Latest>> latest_by_time_;
};

struct Counts {
    std::uint64_t noted = 0;
    std::uint64_t confirmed = 0;
    std::uint64_t marked_wrong = 0;
};

// A note of `key` the table fails, when the table decoded the noted value in the LATE_BEFORE_MS
// before the note's window, and the note has no marked moment that times it already.
std::optional<LateNote> late_note(const RecordIndex& index, const Tolerance& tolerance, const Note& note,
                                  const std::string& key, double noted) {
    if (note.typed || note.t <= WINDOW_BEFORE_MS) return std::nullopt;
    const std::uint64_t window = note.t - WINDOW_BEFORE_MS;
    const auto shown = index.latest_between(key, text::sat_sub(window, LATE_BEFORE_MS), window - 1,
                                            [&](double v) { return within_tolerance(tolerance, noted, v); });
    if (!shown) return std::nullopt;
    std::string words =
        fmt::format("at {} s the rider noted {}={}; the device showed {} at {} s: the note was probably typed late",
                    seconds_text(note.t), key, text::float_plain(noted), text::float_plain(shown->second),
                    seconds_text(shown->first));
    return LateNote{note.t, note.text, key, noted, shown->first, shown->second, std::move(words)};
}

void check_note(const Registry& registry, const RecordIndex& index, std::string_view source, const Note& note,
                Counts& counts, std::vector<std::string>& problems, std::vector<LateNote>& late) {
    for (const auto& [key, noted] : note.values) {
        if (!core::find_field(registry.bundle.fields, key)) continue;
        ++counts.noted;
        const std::vector<double> found = index.window_values(key, note.t);
        const Tolerance tolerance = registry.tolerance(key);
        if (std::ranges::any_of(found, [&](double v) { return within_tolerance(tolerance, noted, v); })) continue;
        if (auto typed_late = late_note(index, tolerance, note, key, noted)) late.push_back(std::move(*typed_late));
        if (found.empty()) {
            problems.push_back(fmt::format("{}: at {} s the rider noted {}={}, but nothing was decoded then", source,
                                           seconds_text(note.t), key, text::float_plain(noted)));
            continue;
        }
        // The closest value; on equal distance the earlier one.
        double closest = found.front();
        for (double v : found)
            if (std::abs(v - noted) < std::abs(closest - noted)) closest = v;
        problems.push_back(fmt::format("{}: at {} s the rider noted {}={}, the table decodes {}", source,
                                       seconds_text(note.t), key, text::float_plain(noted),
                                       text::float_plain(closest)));
    }
}

void check_confirmed(RecordIndex& index, std::string_view source, const Confirm& confirm,
                     std::vector<std::string>& problems) {
    // The latest value of the field that the source had decoded by then; stale records count.
    const std::optional<double> now = index.latest(confirm.source_id, confirm.field, confirm.t);
    if (!now) {
        problems.push_back(fmt::format("{}: the rider confirmed {}={} at {} s, the table now decodes nothing", source,
                                       confirm.field, text::float_plain(confirm.shown), seconds_text(confirm.t)));
        return;
    }
    if (std::abs(*now - confirm.shown) < CONFIRM_EPSILON) return;
    problems.push_back(fmt::format("{}: the rider confirmed {}={} at {} s, the table now decodes {}", source,
                                   confirm.field, text::float_plain(confirm.shown), seconds_text(confirm.t),
                                   text::float_plain(*now)));
}

// A note or confirmation, kept until the replay's values are all in: no wider than these two.
using Remark = std::variant<Note, Confirm>;

// `remarks` are the capture's notes and confirmations.
void check_marked_wrong(const Registry& registry, const RecordIndex& index, std::span<const Remark* const> remarks,
                        std::string_view source, const Confirm& mark, std::vector<std::string>& problems) {
    // Put right later: the same field of the same table was confirmed after the mark.
    for (const Remark* line : remarks) {
        const auto* later = std::get_if<Confirm>(line);
        if (later && later->ok && later->t > mark.t && later->field == mark.field &&
            table_part(later->source_id) == table_part(mark.source_id))
            return;
    }
    if (mark.console) {
        const Tolerance tolerance = registry.tolerance(mark.field);
        const std::vector<double> found = index.window_values(mark.field, mark.t);
        if (std::ranges::any_of(found, [&](double v) { return within_tolerance(tolerance, *mark.console, v); }))
            return;
    }
    const std::string console = mark.console ? fmt::format("the console showed {}", text::float_plain(*mark.console))
                                             : std::string("no console value was given");
    problems.push_back(fmt::format("{}: the rider marked {} wrong at {} s (Movra showed {}, {})", source, mark.field,
                                   seconds_text(mark.t), text::float_plain(mark.shown), console));
}

std::string summary_line(std::string_view source, const CaptureStats& stats, const Counts& counts) {
    const double minutes = std::max(static_cast<double>(stats.last_t) / 60000.0, 1.0 / 60.0);
    const std::uint64_t packets = stats.adverts + stats.notifies;
    const double rate = static_cast<double>(packets) / minutes;
    const double percent = packets == 0 ? 0.0 : static_cast<double>(stats.decoded) * 100.0 / static_cast<double>(packets);
    std::string line = fmt::format(
        "{}: {} packets in {} min ({}/min, longest gap {} s), {} decoded ({} %), {} noted values, {} confirmed, {} "
        "marked wrong",
        source, packets, text::float_fixed(minutes, 1), text::float_fixed(rate, 0),
        text::float_fixed(static_cast<double>(stats.longest_gap) / 1000.0, 1), stats.decoded,
        text::float_fixed(percent, 0), counts.noted, counts.confirmed, counts.marked_wrong);
    for (const auto& [key, count] : stats.out_of_range) line += fmt::format("; {} out of range {}x", key, count);
    return line;
}

}  // namespace

CaptureReport CaptureReport::failed(std::string message) {
    CaptureReport report;
    report.problems.push_back(std::move(message));
    return report;
}

void tally_events(CaptureStats& stats, std::span<const core::CoreEvent> events) { tally(stats, nullptr, events); }

std::optional<std::pair<std::string, double>> numeric_value_entry(std::string_view key, const json::Value& value) {
    if (!value.is_number()) return std::nullopt;
    return std::pair<std::string, double>(std::string(key), value.as_number());
}

NumericValues numeric_values(const core::FieldValues& fields) {
    NumericValues out;
    // Both lists are in key order: each entry goes at the end.
    auto& entries = out.entries();
    entries.reserve(fields.size());
    for (const auto& [key, value] : fields)
        if (value.is_number()) entries.emplace_back(key, value.as_number());
    return out;
}

namespace {

// One replay fed a line at a time, in file order: the lines are dropped once replayed, except the
// notes and confirmations, which are checked against the values once all are in.
class CaptureReplay {
public:
    // Whether the device is taken as connected from the start: known, or not until a notification
    // shows that it was.
    enum class Connection : std::uint8_t { Connected, NotConnected, AtFirstNotify };

    CaptureReplay(const Registry& registry, const std::shared_ptr<const core::CheckedBundle>& bundle,
                  std::optional<std::string_view> table, std::string_view source, Connection connection)
        : registry_(registry), engine_(bundle), table_(table), source_(source), connection_(connection) {}

    void take(const Line& line) {
        if (const auto* packet = std::get_if<Packet>(&line)) return take(capture::packet_view(*packet));
        if (failure_ || replay_connected_) return;
        if (const auto* header = std::get_if<Header>(&line); header && first_) {
            first_ = false;
            services_ = header->device.services;
            for (const auto& service : header->gatt) services_.push_back(service.uuid);
            device_name_ = header->device.name;
            advert_.services = services_;
            return;
        }
        first_ = false;
        begin_line();
        const std::optional<std::uint64_t> t = line_time(line);
        if (t) clock_.advance_to(engine_, stats_, samples_, *t);
        stats_.last_t = std::max(stats_.last_t, t.value_or(0));
        if (const auto* note = std::get_if<Note>(&line))
            others_.emplace_back(*note);
        else if (const auto* confirm = std::get_if<Confirm>(&line))
            others_.emplace_back(*confirm);
    }

    // A packet, read as a line or straight from the text being read.
    void take(const capture::PacketView& packet) {
        if (failure_ || replay_connected_) return;
        first_ = false;
        if (packet.kind == PacketKind::Notify && connection_ == Connection::AtFirstNotify) {
            // A capture with notifications is replayed as connected from its start: one that comes
            // to its first only after the core has seen other lines is replayed again.
            if (touched_) {
                replay_connected_ = true;
                return;
            }
            connection_ = Connection::Connected;
        }
        begin_line();
        clock_.advance_to(engine_, stats_, samples_, packet.t);
        stats_.last_t = std::max(stats_.last_t, packet.t);
        if (packet.kind != PacketKind::Adv && packet.kind != PacketKind::Notify) return;
        const bool adv = packet.kind == PacketKind::Adv;
        // An advertisement without manufacturer data is the scan seeing the device (its name and
        // signal): no bytes a table reads. The core still sees it, but it is no packet of the
        // count, as it is none of the recording's streams: the check and the recording count alike.
        if (!adv || packet.mfr) {
            if (previous_packet_ && packet.t > *previous_packet_)
                stats_.longest_gap = std::max(stats_.longest_gap, packet.t - *previous_packet_);
            previous_packet_ = packet.t;
            ++(adv ? stats_.adverts : stats_.notifies);
        }
        // Decoded into lists kept from packet to packet, so that their room is used again.
        text::Bytes& bytes = adv ? advert_.mfr : bytes_;
        if (auto decoded = text::hex_decode_into((adv ? packet.mfr : packet.data).value_or(""), bytes); !decoded) {
            failure_ = fmt::format("{}: {}", source_, decoded.error());
            return;
        }
        if (adv) {
            if (!packet.name)
                advert_.name.reset();
            else if (advert_.name)
                advert_.name->assign(*packet.name);
            else
                advert_.name.emplace(*packet.name);
            advert_.t = packet.t;
            advert_.rssi = packet.rssi;
            engine_.on_advertisement(advert_, events_);
        } else {
            engine_.on_notify(DEVICE_ID, packet.chr.value_or(""), bytes_, packet.t, events_);
        }
        tally(stats_, &samples_, events_);
    }

    void reserve(std::size_t events) { samples_.reserve(events); }

    // True when the lines must be replayed again from the start, through a fresh replay that is
    // connected from the start.
    bool replay_connected() const { return replay_connected_; }

    CaptureReport finish(Records records) {
        if (failure_) return CaptureReport::failed(std::move(*failure_));
        // A replay that saw no line still connects when it was told to.
        if (connection_ == Connection::Connected && !connected_) connect();

        // The notes and confirmations, in line order; a withdrawn note, and a line that withdraws
        // or restores one, says nothing to check.
        std::vector<const Note*> notes;
        for (const Remark& remark : others_)
            if (const auto* note = std::get_if<Note>(&remark)) notes.push_back(note);
        const capture::Withdrawals withdrawals{std::span<const Note* const>(notes)};
        std::vector<const Remark*> remarks;
        for (const Remark& line : others_) {
            const auto* note = std::get_if<Note>(&line);
            if ((note && !withdrawals.skips(*note)) || std::holds_alternative<Confirm>(line)) remarks.push_back(&line);
        }

        std::vector<std::string> problems;
        if (stats_.decoded == 0) problems.push_back(fmt::format("{}: no packet was decoded", source_));
        if (table_) {
            const std::string prefix = fmt::format("{}:", *table_);
            for (const auto& id : stats_.sources)
                if (!id.starts_with(prefix))
                    problems.push_back(fmt::format("{}: decoded by {}, not by table {}", source_, id, *table_));
        }

        RecordIndex index(samples_);
        Counts counts;
        std::vector<LateNote> late;
        for (const Remark* line : remarks) {
            if (const auto* note = std::get_if<Note>(line)) {
                check_note(registry_, index, source_, *note, counts, problems, late);
            } else if (const auto* confirm = std::get_if<Confirm>(line)) {
                if (confirm->ok) {
                    ++counts.confirmed;
                    check_confirmed(index, source_, *confirm, problems);
                } else {
                    ++counts.marked_wrong;
                    check_marked_wrong(registry_, index, remarks, source_, *confirm, problems);
                }
            }
        }

        CaptureReport report;
        report.summary = summary_line(source_, stats_, counts);
        report.problems = std::move(problems);
        report.decoded = stats_.decoded;
        report.packets = stats_.adverts + stats_.notifies;
        report.noted = counts.noted;
        report.confirmed = counts.confirmed;
        report.marked_wrong = counts.marked_wrong;
        report.late_notes = std::move(late);
        report.kept_bytes = samples_.bytes();
        if (records == Records::Listed) report.records = samples_.records();
        return report;
    }

private:
    // Every line after the header: the core is connected first when it is to be, and has then
    // seen a line.
    void begin_line() {
        if (connection_ == Connection::Connected && !connected_) connect();
        touched_ = true;
    }

    // The choices' own events come back too: in-use and connect requests, which the tally passes
    // over (a source that has only just appeared has no values to replay).
    void connect() {
        connected_ = true;
        tally(stats_, &samples_,
              core::drive_connected(engine_, {std::string(DEVICE_ID), services_, device_name_, 0}));
    }

    const Registry& registry_;
    core::Core engine_;
    std::optional<std::string_view> table_;
    std::string_view source_;
    Connection connection_;
    bool connected_ = false;
    bool first_ = true;
    bool touched_ = false;
    bool replay_connected_ = false;
    std::optional<std::string> failure_;

    std::vector<std::string> services_;
    std::optional<std::string> device_name_;
    CaptureStats stats_;
    ValueSamples samples_;
    // The notes and confirmations, in line order.
    std::vector<Remark> others_;
    Clock clock_;
    std::optional<std::uint64_t> previous_packet_;
    text::Bytes bytes_;
    // The advertisement handed to the core, its device and services set once.
    core::AdvertInput advert_{std::string(DEVICE_ID), {}, {}, std::nullopt, 0, std::nullopt};
    core::Events events_;
};

}  // namespace

CaptureReport check_capture(const Registry& registry, std::optional<std::string_view> table, std::string_view source,
                            std::span<const Line> lines) {
    return check_capture(registry, checked_bundle(registry), table, source, lines);
}

CaptureReport check_capture(const Registry& registry, const std::shared_ptr<const core::CheckedBundle>& bundle,
                            std::optional<std::string_view> table, std::string_view source,
                            std::span<const Line> lines, Records records) {
    const bool connected = std::ranges::any_of(lines, [](const Line& line) {
        const auto* packet = std::get_if<Packet>(&line);
        return packet && packet->kind == PacketKind::Notify;
    });
    CaptureReplay replay(registry, bundle, table, source,
                         connected ? CaptureReplay::Connection::Connected : CaptureReplay::Connection::NotConnected);
    // Most lines are packets that give one values event each.
    replay.reserve(lines.size());
    for (const Line& line : lines) replay.take(line);
    return replay.finish(records);
}

CaptureReport check_capture_lines(const Registry& registry, const std::shared_ptr<const core::CheckedBundle>& bundle,
                                  std::optional<std::string_view> table, std::string_view source,
                                  const ReadLines& read, Records records, std::size_t bytes) {
    // No packet line is much shorter than this: room for one values event per line of the text,
    // up to a bound past which the lists grow as usual.
    constexpr std::size_t SHORTEST_LINE = 48;
    constexpr std::size_t MOST_EVENTS = std::size_t{1} << 22;
    const std::size_t events = std::min(bytes / SHORTEST_LINE, MOST_EVENTS);
    CaptureReplay replay(registry, bundle, table, source, CaptureReplay::Connection::AtFirstNotify);
    replay.reserve(events);
    const auto replay_lines = [&](CaptureReplay& into) {
        return read([&](Line&& line) { into.take(line); }, [&](const capture::PacketView& packet) { into.take(packet); });
    };
    if (auto done = replay_lines(replay); !done) return CaptureReport::failed(done.error());
    if (!replay.replay_connected()) return replay.finish(records);
    CaptureReplay connected(registry, bundle, table, source, CaptureReplay::Connection::Connected);
    connected.reserve(events);
    if (auto done = replay_lines(connected); !done) return CaptureReport::failed(done.error());
    return connected.finish(records);
}

}  // namespace movra::registry
