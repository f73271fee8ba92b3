// Note sets as owners type them, over whole rides: three notes of power, cadence and speed read off
// the display at chosen moments and typed some seconds later (each note stamped when it was typed),
// solved through the solve route, the recommended reading of every field (with its condition, on a
// device that sends several kinds of message) made into a table by the propose route and checked by
// the check route. Every table is then judged over every packet of the ride against the device's
// true layout (the true value on every packet of a field's kind, none on the others): a wrong table
// must never pass Check without a warning, and notes typed promptly must give the right table.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "core/model.hpp"
#include "registry/expr_parse.hpp"
#include "studio/api/routes_source.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/workbench/draft_check.hpp"
#include "support/studio_fixture.hpp"
#include "text/hex.hpp"

namespace movra::studio::test {
namespace note_sets {
namespace {

namespace fs = std::filesystem;

const fs::path DATA = fs::path(MOVRA_FIXTURES) / ".." / ".." / "data";

// What a device's display shows of one field: the true reading of the latest packet of its kind,
// rounded.
struct Shown {
    std::string field;
    std::string truth;  // the expression that reads the field right
    int decimals = 0;
    std::string when;  // the condition of the field's kind of message; empty: every packet
};

struct Device {
    std::string name;
    std::string chr;
    std::vector<capture::Line> ride;  // header and packets, no notes
    std::vector<Shown> shown;
};

// A ride of the demo fleet (`file` of its recordings), its notes left out.
std::vector<capture::Line> fleet_ride(const char* file) {
    std::vector<capture::Line> out;
    auto ride = capture::read_capture(DATA / "fleet" / file);
    EXPECT_TRUE(ride) << (ride ? "" : ride.error());
    if (ride)
        for (capture::Line& line : *ride)
            if (!std::holds_alternative<capture::Note>(line)) out.push_back(std::move(line));
    return out;
}

// The demo fleet's trainer with a protocol of its own, its notes left out.
Device demo_trainer() {
    Device d{"Trainer K4", "5a1c0002-6e2b-4f3a-9d7c-3b8e2f4a6c10", fleet_ride("vendor-trainer.capture.jsonl"), {}};
    d.shown = {{"power", "u16le[2]", 0}, {"cadence", "u8[4]", 0}, {"speed", "u16le[5] / 100", 1}};
    return d;
}

// A bike of this test's own, two notifications a second for ten minutes: a message type that never
// changes, a sequence number, power (u16 big-endian, W), cadence, a flags byte that never changes,
// speed (u16 little-endian, 0.1 km/h) and an XOR checksum. The ride warms up, then works in blocks
// of two minutes; its noise drifts.
Device spin_bike() {
    const std::string service = "7e3a0001-1c2d-4b5e-8f60-718293a4b5c6";
    Device d{"Spin Bike S3", "7e3a0002-1c2d-4b5e-8f60-718293a4b5c6", {}, {}};
    capture::Header header = capture::make_header(capture::DeviceInfo{d.name, std::nullopt, {service}});
    header.gatt = {{service, {{d.chr, {"notify"}}}}};
    d.ride.emplace_back(std::move(header));

    std::mt19937 rng(20240611);
    const auto unit = [&] { return static_cast<double>(rng()) / 4294967296.0 * 2 - 1; };
    double drift = 0;
    double speed = 0;
    double cadence = 70;
    std::uint8_t sequence = 0;
    for (std::uint64_t t = 700; t < 600000; t += 500 + rng() % 16) {
        const double s = static_cast<double>(t) / 1000;
        const double aim = s < 150 ? 95 + s * 0.6 : (static_cast<int>(s / 120) % 2 == 0 ? 285 : 150);
        drift = 0.9 * drift + 0.1 * unit() * 30;
        const double power = std::max(0.0, aim + drift + unit() * 6);
        cadence += (72 + power / 10 - cadence) * 0.08 + unit();
        speed += (3.6 * std::cbrt(power / 0.6) - speed) * 0.1;
        const auto p = static_cast<std::uint16_t>(std::lround(power));
        const auto v = static_cast<std::uint16_t>(std::lround(speed * 10));
        std::vector<std::uint8_t> data = {0x03,
                                          sequence++,
                                          static_cast<std::uint8_t>(p >> 8),
                                          static_cast<std::uint8_t>(p),
                                          static_cast<std::uint8_t>(std::lround(cadence)),
                                          0x80,
                                          static_cast<std::uint8_t>(v),
                                          static_cast<std::uint8_t>(v >> 8)};
        std::uint8_t sum = 0;
        for (const std::uint8_t b : data) sum ^= b;
        data.push_back(sum);
        d.ride.emplace_back(capture::Packet{
            .t = t, .kind = capture::PacketKind::Notify, .chr = d.chr, .data = text::hex_encode(data)});
    }
    d.shown = {{"power", "u16be[2]", 0}, {"cadence", "u8[4]", 0}, {"speed", "u16le[6] / 10", 1}};
    return d;
}

// A trainer of this test's own that relays pages over one characteristic, four notifications a
// second: a constant header, the page at byte 4, seven bytes of the page, an XOR check byte. Page
// 0x10 a count of its own and speed (u16le[8], 0.01 km/h); page 0x19 an event count, cadence at byte
// 6, an accumulated power and power (u16le[9], W); they take turns, and every 32nd is the maker's
// page 0x50 of constants. Cadence, speed and power each read bytes that another page fills otherwise.
Device pages_trainer() {
    const std::string service = "3b9e0001-77a2-4c51-b0d4-5e6f7a8b9c0d";
    Device d{"Trainer P9", "3b9e0002-77a2-4c51-b0d4-5e6f7a8b9c0d", {}, {}};
    capture::Header header = capture::make_header(capture::DeviceInfo{d.name, std::nullopt, {service}});
    header.gatt = {{service, {{d.chr, {"notify"}}}}};
    d.ride.emplace_back(std::move(header));

    std::mt19937 rng(20261215);
    const auto unit = [&] { return static_cast<double>(rng()) / 4294967296.0 * 2 - 1; };
    double drift = 0;
    double speed = 0;
    double cadence = 70;
    double power = 100;
    std::uint8_t events = 0;
    std::uint16_t accumulated = 0;
    std::size_t k = 0;
    for (std::uint64_t t = 400; t < 600000; t += 250 + rng() % 8, ++k) {
        const double s = static_cast<double>(t) / 1000;
        const double aim = s < 150 ? 95 + s * 0.6 : (static_cast<int>(s / 120) % 2 == 0 ? 285 : 150);
        drift = 0.9 * drift + 0.1 * unit() * 30;
        power += (std::max(0.0, aim + drift + unit() * 6) - power) * 0.3;
        cadence += (72 + power / 10 - cadence) * 0.04 + unit() * 0.5;
        speed += (3.6 * std::cbrt(power / 0.6) - speed) * 0.05;
        std::vector<std::uint8_t> data = {0xa4, 0x09, 0x4e, 0x05};
        if (k % 32 == 31) {
            data.insert(data.end(), {0x50, 0xff, 0xff, 0x03, 0xff, 0x00, 0x34, 0x12});
        } else if (k % 2 == 0) {
            const auto v = static_cast<std::uint16_t>(std::lround(speed * 100));
            data.insert(data.end(), {0x10, 0x19, static_cast<std::uint8_t>(k / 2), 0xff, static_cast<std::uint8_t>(v),
                                     static_cast<std::uint8_t>(v >> 8), 0x24, 0x00});
        } else {
            const auto p = static_cast<std::uint16_t>(std::lround(power));
            accumulated = static_cast<std::uint16_t>(accumulated + p);
            data.insert(data.end(), {0x19, ++events, static_cast<std::uint8_t>(std::lround(cadence)),
                                     static_cast<std::uint8_t>(accumulated), static_cast<std::uint8_t>(accumulated >> 8),
                                     static_cast<std::uint8_t>(p), static_cast<std::uint8_t>(p >> 8), 0x30});
        }
        std::uint8_t check = 0;
        for (const std::uint8_t b : data) check ^= b;
        data.push_back(check);
        d.ride.emplace_back(capture::Packet{
            .t = t, .kind = capture::PacketKind::Notify, .chr = d.chr, .data = text::hex_encode(data)});
    }
    d.shown = {{"power", "u16le[9]", 0, "u8[4] == 0x19"},
               {"cadence", "u8[6]", 0, "u8[4] == 0x19"},
               {"speed", "u16le[8] / 100", 1, "u8[4] == 0x10"}};
    return d;
}

// The demo fleet's spin bike, two kinds of message by the opcode at byte 0, as its display reads
// them.
Device demo_spin_bike() {
    Device d{"Spin Bike V7", "7c3e0002-2f41-4b8a-a6d2-915c0e7b3f58", fleet_ride("spin-bike.capture.jsonl"), {}};
    d.shown = {{"power", "u16le[3]", 0, "u8[0] == 0xd1"},
               {"cadence", "u8[2]", 0, "u8[0] == 0xd1"},
               {"speed", "u16le[2] / 100", 1, "u8[0] == 0xd2"}};
    return d;
}

// A field's reading and the condition it is read under.
struct Read {
    std::string expr;
    std::optional<std::string> only_when;
};

struct Outcome {
    int sets = 0;
    int right = 0;
    int right_failed = 0;           // right, and Check fails
    int wrong_failed = 0;           // wrong, and Check fails
    int wrong_warned = 0;           // wrong, Check passes with a warning
    int wrong_silent = 0;           // wrong, and Check passes without a word
    std::vector<std::string> silent;  // what the silent ones read
};

class NoteSets : public StudioTest {
protected:
    void SetUp() override {
        shipped_fields({"power", "cadence", "speed", "heart_rate"});
        make();
    }

    // The packets of the device's stream with their bytes.
    static std::vector<std::pair<std::uint64_t, text::Bytes>> packets(const Device& d) {
        std::vector<std::pair<std::uint64_t, text::Bytes>> out;
        for (const capture::Line& line : d.ride)
            if (const auto* p = std::get_if<capture::Packet>(&line); p && p->chr == d.chr && p->data)
                out.emplace_back(p->t, text::hex_decode(*p->data).value());
        return out;
    }

    static double value_of(const std::string& expr, std::span<const std::uint8_t> payload) {
        const auto compiled = registry::compile_expr(expr, {});
        EXPECT_TRUE(compiled) << expr;
        const auto v = compiled ? compiled->eval(payload, core::EMPTY_CONTEXT) : std::nullopt;
        return v ? *v : std::nan("");
    }

    // A field's value on a packet as a table decodes it: none where its condition does not hold.
    static std::optional<double> decoded(const core::Expr& value, const std::optional<core::Expr>& when,
                                         std::span<const std::uint8_t> payload) {
        if (when) {
            const auto holds = when->eval(payload, core::EMPTY_CONTEXT);
            if (!holds || *holds == 0) return std::nullopt;
        }
        return value.eval(payload, core::EMPTY_CONTEXT);
    }

    static bool is_shown(const Shown& s, std::span<const std::uint8_t> payload) {
        return s.when.empty() || value_of(s.when, payload) != 0;
    }

    // Whether `reads` (field -> reading) read every field as its truth does on every packet: the true
    // value on every packet of its kind, none on the others.
    static bool right_over_the_ride(const Device& d, const std::map<std::string, Read>& reads,
                                    const std::vector<std::pair<std::uint64_t, text::Bytes>>& stream) {
        const auto compiled = [](const std::string& text) -> std::optional<core::Expr> {
            auto e = registry::compile_expr(text, {});
            EXPECT_TRUE(e) << text;
            return e ? std::optional<core::Expr>(std::move(*e)) : std::nullopt;
        };
        for (const Shown& s : d.shown) {
            const auto it = reads.find(s.field);
            if (it == reads.end()) return false;
            const auto mine = compiled(it->second.expr);
            const auto truth = compiled(s.truth);
            const auto mine_when = it->second.only_when ? compiled(*it->second.only_when) : std::nullopt;
            const auto truth_when = s.when.empty() ? std::nullopt : compiled(s.when);
            if (!mine || !truth || (it->second.only_when && !mine_when)) return false;
            for (const auto& [t, bytes] : stream) {
                const auto a = decoded(*mine, mine_when, bytes);
                const auto b = decoded(*truth, truth_when, bytes);
                if (a.has_value() != b.has_value()) return false;
                if (a && std::fabs(*a - *b) > 1e-9 * std::max(1.0, std::fabs(*b))) return false;
            }
        }
        return true;
    }

    // The capture text of the ride (`line_texts` its lines' texts) with notes read at `read_s` and
    // typed `lag_s` later, in time order.
    static std::string with_notes(const Device& d, const std::vector<std::string>& line_texts,
                                  const std::vector<std::uint64_t>& read_s, std::uint64_t lag_s,
                                  const std::vector<std::pair<std::uint64_t, text::Bytes>>& stream) {
        std::vector<capture::Note> notes;
        for (const std::uint64_t at : read_s) {
            const std::uint64_t read_ms = at * 1000;
            capture::Note note{.t = read_ms + lag_s * 1000, .text = "", .values = {}};
            for (const Shown& s : d.shown) {
                const auto latest = std::find_if(stream.rbegin(), stream.rend(), [&](const auto& p) {
                    return p.first <= read_ms && is_shown(s, p.second);
                });
                EXPECT_NE(latest, stream.rend());
                const double scale = std::pow(10.0, s.decimals);
                const double v = std::round(value_of(s.truth, latest->second) * scale) / scale;
                note.values[s.field] = v;
                note.text += fmt::format("{}{}={}", note.text.empty() ? "" : " ", s.field, v);
            }
            notes.push_back(std::move(note));
        }
        std::string out;
        std::size_t next = 0;
        for (std::size_t i = 0; i < d.ride.size(); ++i) {
            const capture::Line& line = d.ride[i];
            while (next < notes.size() && !std::holds_alternative<capture::Header>(line) &&
                   notes[next].t < capture::time_of(line))
                capture::line_to_json_vec(out, notes[next++]);
            out += line_texts[i];
        }
        while (next < notes.size()) capture::line_to_json_vec(out, notes[next++]);
        return out;
    }

    static std::optional<std::string> text_or_none(const json::Value& v) {
        return v.is_string() ? std::optional(v.as_string()) : std::nullopt;
    }

    // The reading the answer recommends for `key`, else its first candidate, with its condition.
    static std::optional<Read> chosen(const json::Value& solved, const std::string& key) {
        const json::Value& field = member_at(member_at(solved, "fields"), key);
        const json::Value& recommended = member_at(field, "recommended");
        if (recommended.is_object())
            return Read{member_at(recommended, "expr").as_string(), text_or_none(member_at(recommended, "only_when"))};
        const json::Value& candidates = member_at(field, "candidates");
        if (!candidates.is_array() || candidates.as_array().empty()) return std::nullopt;
        const json::Value& first = candidates.as_array().front();
        return Read{member_at(first, "expr").as_string(), text_or_none(member_at(first, "only_when"))};
    }

    // Every note set of every lag over `d`, by lag; `conditions`: the recommended conditions are
    // used, else every field is left to read every packet.
    std::map<std::uint64_t, Outcome> sweep(const Device& d, bool conditions = true) {
        const auto stream = packets(d);
        std::vector<std::string> line_texts;
        for (const capture::Line& line : d.ride) capture::line_to_json_vec(line_texts.emplace_back(), line);
        std::map<std::uint64_t, Outcome> by_lag;
        for (std::uint64_t start = 8; start <= 60; start += 4)
            for (const std::uint64_t gap : {10, 15, 20})
                for (const std::uint64_t lag : {0, 4, 8, 12}) {
                    const std::vector<std::uint64_t> read_s = {start, start + gap, start + 2 * gap};
                    const std::string text = with_notes(d, line_texts, read_s, lag, stream);
                    auto opened = studio->open_capture(captures.write("notes.capture.jsonl", text));
                    EXPECT_TRUE(opened) << opened.error();
                    auto solved = api_solve(*studio, StreamReq{});
                    EXPECT_TRUE(solved) << solved.error();
                    if (!opened || !solved) return by_lag;
                    EXPECT_EQ(member_at(*solved, "stream"), json::Value(d.chr));

                    TableDesign design;
                    design.stream = d.chr;
                    std::map<std::string, Read> reads;
                    for (const Shown& s : d.shown)
                        if (auto read = chosen(*solved, s.field)) {
                            if (!conditions) read->only_when.reset();
                            reads[s.field] = *read;
                            design.mappings.push_back({s.field, read->expr, read->only_when});
                        }
                    auto proposed = api_table_propose(*studio, design);
                    EXPECT_TRUE(proposed) << proposed.error();
                    auto checked = check_draft_table(*studio, member_at(*proposed, "yaml").as_string());
                    EXPECT_TRUE(checked) << checked.error();
                    if (!proposed || !checked) return by_lag;

                    Outcome& o = by_lag[lag];
                    ++o.sets;
                    const bool passes = member_at(*checked, "ok") == json::Value(true);
                    const bool warned = !member_at(*checked, "warnings").as_array().empty();
                    if (right_over_the_ride(d, reads, stream)) {
                        ++o.right;
                        o.right_failed += passes ? 0 : 1;
                    } else if (!passes) {
                        ++o.wrong_failed;
                    } else if (warned) {
                        ++o.wrong_warned;
                    } else {
                        ++o.wrong_silent;
                        std::string read;
                        for (const auto& [field, r] : reads)
                            read += fmt::format(" {}: {}{};", field, r.expr, r.only_when ? " when " + *r.only_when : "");
                        o.silent.push_back(fmt::format("read at {}+{}+{} s, typed {} s later:{}", start, gap, gap, lag, read));
                    }
                }
        return by_lag;
    }

    static std::string said(const std::map<std::uint64_t, Outcome>& by_lag) {
        std::string out;
        for (const auto& [lag, o] : by_lag) {
            out += fmt::format("typed {} s late: {} of {} right ({} of them failing Check); wrong: {} failing Check, "
                               "{} passing with a warning, {} passing silently\n",
                               lag, o.right, o.sets, o.right_failed, o.wrong_failed, o.wrong_warned, o.wrong_silent);
            for (const std::string& s : o.silent) out += "  silent: " + s + "\n";
        }
        return out;
    }

    void expect_sound(const Device& d) {
        const std::map<std::uint64_t, Outcome> by_lag = sweep(d);
        const std::string counts = said(by_lag);
        RecordProperty(d.name, counts);
        int prompt_sets = 0;
        int prompt_right = 0;
        for (const auto& [lag, o] : by_lag) {
            EXPECT_EQ(o.wrong_silent, 0) << d.name << "\n" << counts;
            if (lag < 5) {
                prompt_sets += o.sets;
                prompt_right += o.right;
            }
        }
        EXPECT_EQ(prompt_sets, 84) << counts;
        EXPECT_GE(prompt_right * 100, prompt_sets * 95) << d.name << "\n" << counts;
    }
};

TEST_F(NoteSets, TheDemoTrainer) { expect_sound(demo_trainer()); }

TEST_F(NoteSets, ABikeWithACounterAConstantByteAndAChecksum) { expect_sound(spin_bike()); }

TEST_F(NoteSets, ATrainerThatRelaysPages) { expect_sound(pages_trainer()); }

TEST_F(NoteSets, TheDemoSpinBike) { expect_sound(demo_spin_bike()); }

// The same notes with every field left to read every packet: no table is right, and none passes
// Check without a word.
TEST_F(NoteSets, FieldsLeftWithoutTheirConditionAreNeverPassedSilently) {
    for (const Device& d : {pages_trainer(), demo_spin_bike()}) {
        const std::map<std::uint64_t, Outcome> by_lag = sweep(d, false);
        const std::string counts = said(by_lag);
        RecordProperty(d.name + " without conditions", counts);
        for (const auto& [lag, o] : by_lag) {
            EXPECT_EQ(o.right, 0) << d.name << "\n" << counts;
            EXPECT_EQ(o.wrong_silent, 0) << d.name << "\n" << counts;
        }
    }
}

}  // namespace
}  // namespace note_sets
}  // namespace movra::studio::test
