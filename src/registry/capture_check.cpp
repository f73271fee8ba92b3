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
constexpr double TOLERANCE_SLACK = 1e-9;
constexpr double CONFIRM_EPSILON = 1e-6;

// Folds events into the tally: their values go into `samples` when given, else into the stats
// records.
void tally(CaptureStats& stats, ValueSamples* samples, std::span<const core::CoreEvent> events) {
    for (const auto& event : events) {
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
}

// The core's clock during the replay: a tick at every whole second of recorded time, ahead of
// each timed line.
class Clock {
public:
    void advance_to(core::Core& engine, CaptureStats& stats, ValueSamples& samples, std::uint64_t t) {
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

private:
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

std::string_view text_or_empty(const std::optional<std::string>& text) {
    return text ? std::string_view(*text) : std::string_view();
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

// Searches over the samples. They are usually in time order; the range to look at is then
// narrowed by bisection, and every sample in it is still tested.
class RecordIndex {
public:
    using Sample = ValueSamples::Sample;

    explicit RecordIndex(const ValueSamples& samples)
        : samples_(samples),
          all_(samples.samples()),
          sorted_(std::is_sorted(all_.begin(), all_.end(), [](const Sample& a, const Sample& b) { return a.t < b.t; })) {}

    // The samples that may lie in the window around `at`, in event order.
    std::span<const Sample> around(std::uint64_t at) const {
        if (!sorted_) return all_;
        auto first = std::partition_point(all_.begin(), all_.end(), [&](const Sample& r) {
            return text::sat_add(r.t, WINDOW_BEFORE_MS) < at;
        });
        const std::uint64_t last = text::sat_add(at, WINDOW_AFTER_MS);
        auto end = std::partition_point(first, all_.end(), [&](const Sample& r) { return r.t <= last; });
        return {first, end};
    }

    // The samples that may have `t` at or below `at`, in event order.
    std::span<const Sample> up_to(std::uint64_t at) const {
        if (!sorted_) return all_;
        auto end = std::partition_point(all_.begin(), all_.end(), [&](const Sample& r) { return r.t <= at; });
        return {all_.begin(), end};
    }

    // The values of `key` in the samples that are not stale and lie in the window around `at`.
    std::vector<double> window_values(std::string_view key, std::uint64_t at) const {
        std::vector<double> found;
        const std::uint32_t id = samples_.key_id(key);
        if (id == ValueSamples::NONE) return found;
        for (const auto& r : around(at)) {
            if (r.stale || !in_window(r.t, at)) continue;
            if (auto v = samples_.value(r, id)) found.push_back(*v);
        }
        return found;
    }

    // The latest value of `key` that the source had decoded by `at`; stale samples count.
    std::optional<double> latest(std::string_view source_id, std::string_view key, std::uint64_t at) const {
        const std::uint32_t source = samples_.source_id(source_id);
        const std::uint32_t id = samples_.key_id(key);
        if (source == ValueSamples::NONE || id == ValueSamples::NONE) return std::nullopt;
        const auto candidates = up_to(at);
        for (auto it = candidates.rbegin(); it != candidates.rend(); ++it) {
            if (it->t > at || it->source != source) continue;
            if (auto v = samples_.value(*it, id)) return v;
        }
        return std::nullopt;
    }

private:
    const ValueSamples& samples_;
    std::span<const Sample> all_;
    bool sorted_;
};

struct Counts {
    std::uint64_t noted = 0;
    std::uint64_t confirmed = 0;
    std::uint64_t marked_wrong = 0;
};

void check_note(const Registry& registry, const RecordIndex& index, std::string_view source, const Note& note,
                Counts& counts, std::vector<std::string>& problems) {
    for (const auto& [key, noted] : note.values) {
        if (!core::find_field(registry.bundle.fields, key)) continue;
        ++counts.noted;
        const std::vector<double> found = index.window_values(key, note.t);
        if (found.empty()) {
            problems.push_back(fmt::format("{}: at {} s the rider noted {}={}, but nothing was decoded then", source,
                                           seconds_text(note.t), key, text::float_plain(noted)));
            continue;
        }
        const Tolerance tolerance = registry.tolerance(key);
        if (std::ranges::any_of(found, [&](double v) { return within_tolerance(tolerance, noted, v); })) continue;
        // The closest value; on equal distance the earlier one.
        double closest = found.front();
        for (double v : found)
            if (std::abs(v - noted) < std::abs(closest - noted)) closest = v;
        problems.push_back(fmt::format("{}: at {} s the rider noted {}={}, the table decodes {}", source,
                                       seconds_text(note.t), key, text::float_plain(noted),
                                       text::float_plain(closest)));
    }
}

void check_confirmed(const RecordIndex& index, std::string_view source, const Confirm& confirm,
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

// `remarks` are the capture's notes and confirmations.
void check_marked_wrong(const Registry& registry, const RecordIndex& index, std::span<const Line* const> remarks,
                        std::string_view source, const Confirm& mark, std::vector<std::string>& problems) {
    // Put right later: the same field of the same table was confirmed after the mark.
    for (const Line* line : remarks) {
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

CaptureReport check_capture(const Registry& registry, std::optional<std::string_view> table, std::string_view source,
                            std::span<const Line> lines) {
    return check_capture(registry, checked_bundle(registry), table, source, lines);
}

CaptureReport check_capture(const Registry& registry, const std::shared_ptr<const core::CheckedBundle>& bundle,
                            std::optional<std::string_view> table, std::string_view source,
                            std::span<const Line> lines, Records records) {
    core::Core engine(bundle);

    std::vector<std::string> services;
    std::optional<std::string> device_name;
    if (const auto* header = lines.empty() ? nullptr : std::get_if<Header>(&lines.front())) {
        services = header->device.services;
        for (const auto& service : header->gatt) services.push_back(service.uuid);
        device_name = header->device.name;
    }

    CaptureStats stats;
    ValueSamples samples;
    const bool connected = std::ranges::any_of(lines, [](const Line& line) {
        const auto* packet = std::get_if<Packet>(&line);
        return packet && packet->kind == PacketKind::Notify;
    });
    if (connected) {
        // The choices' own events come back too: in-use and connect requests, which the tally
        // passes over (a source that has only just appeared has no values to replay).
        tally(stats, &samples, core::drive_connected(engine, {std::string(DEVICE_ID), services, device_name, 0}));
    }

    // Most lines are packets that give one values event each.
    samples.reserve(lines.size());
    // The lines that are not packets, in line order: after the replay, what they withdraw is known
    // and the notes and confirmations among them are checked.
    std::vector<const Line*> others;
    Clock clock;
    std::optional<std::uint64_t> previous_packet;
    text::Bytes bytes;
    core::Events events;
    for (const auto& line : lines) {
        const std::optional<std::uint64_t> t = line_time(line);
        if (t) clock.advance_to(engine, stats, samples, *t);
        stats.last_t = std::max(stats.last_t, t.value_or(0));

        const auto* packet = std::get_if<Packet>(&line);
        if (!packet) {
            others.push_back(&line);
            continue;
        }
        if (packet->kind != PacketKind::Adv && packet->kind != PacketKind::Notify) continue;
        if (previous_packet && packet->t > *previous_packet)
            stats.longest_gap = std::max(stats.longest_gap, packet->t - *previous_packet);
        previous_packet = packet->t;

        const bool adv = packet->kind == PacketKind::Adv;
        ++(adv ? stats.adverts : stats.notifies);
        const std::string_view hex = text_or_empty(adv ? packet->mfr : packet->data);
        if (auto decoded = text::hex_decode_into(hex, bytes); !decoded)
            return CaptureReport::failed(fmt::format("{}: {}", source, decoded.error()));
        if (adv) {
            core::AdvertInput advert{std::string(DEVICE_ID), bytes, services, packet->name, packet->t, packet->rssi};
            engine.on_advertisement(advert, events);
        } else {
            engine.on_notify(DEVICE_ID, text_or_empty(packet->chr), bytes, packet->t, events);
        }
        tally(stats, &samples, events);
    }

    // The notes and confirmations, in line order; a withdrawn note, and a line that withdraws or
    // restores one, says nothing to check.
    const capture::Withdrawals withdrawals(others);
    std::vector<const Line*> remarks;
    for (const Line* line : others) {
        const auto* note = std::get_if<Note>(line);
        if ((note && !withdrawals.skips(*note)) || std::holds_alternative<Confirm>(*line)) remarks.push_back(line);
    }

    std::vector<std::string> problems;
    if (stats.decoded == 0) problems.push_back(fmt::format("{}: no packet was decoded", source));
    if (table) {
        const std::string prefix = fmt::format("{}:", *table);
        for (const auto& id : stats.sources)
            if (!id.starts_with(prefix))
                problems.push_back(fmt::format("{}: decoded by {}, not by table {}", source, id, *table));
    }

    const RecordIndex index(samples);
    Counts counts;
    for (const Line* line : remarks) {
        if (const auto* note = std::get_if<Note>(line)) {
            check_note(registry, index, source, *note, counts, problems);
        } else if (const auto* confirm = std::get_if<Confirm>(line)) {
            if (confirm->ok) {
                ++counts.confirmed;
                check_confirmed(index, source, *confirm, problems);
            } else {
                ++counts.marked_wrong;
                check_marked_wrong(registry, index, remarks, source, *confirm, problems);
            }
        }
    }

    CaptureReport report;
    report.summary = summary_line(source, stats, counts);
    report.problems = std::move(problems);
    report.decoded = stats.decoded;
    report.packets = stats.adverts + stats.notifies;
    if (records == Records::Kept) report.records = samples.records();
    return report;
}

}  // namespace movra::registry
