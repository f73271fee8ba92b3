// The solver's judgement of readings over the whole stream: which readings it doubts and why, how a
// doubted reading ranks, and which reading it recommends (or why none).

#include <algorithm>
#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "json/parser.hpp"
#include "json/write.hpp"
#include "registry/expr_parse.hpp"
#include "studio/workbench/reading_doubts.hpp"
#include "studio/workbench/solve.hpp"

namespace movra::studio {
namespace solve_doubts {
namespace {

// A byte of packet `k`.
using ByteAt = std::function<std::uint8_t(int k)>;

// Frames one a second from t = 0, one byte each of `bytes`.
struct Ride {
    // Every payload is built before any frame is taken from them, so the vector no longer grows
    // while frames are made from its elements.
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<SolveFrame> frames;

    // Each ByteAt gives one byte position, so every payload has bytes.size() bytes: packet k is
    // bytes[0](k), bytes[1](k) and so on. Its frame time is k * 1000, so packet 3 is at 3000.
    Ride(int packets, const std::vector<ByteAt>& bytes) {
        for (int k = 0; k < packets; ++k) {
            std::vector<std::uint8_t> p;
            for (const ByteAt& b : bytes) p.push_back(b(k));
            payloads.push_back(std::move(p));
        }
        for (std::size_t k = 0; k < payloads.size(); ++k) frames.push_back({k * 1000, payloads[k]});
    }
};

// Bytes of a stream: a message type, a sequence number, a value that drifts, noise, a checksum.
ByteAt constant(std::uint8_t v) {
    return [v](int) { return v; };
}
// Counts 0, 1, 2 and so on; the cast would wrap 255 back to 0, but the rides here stop at 120
// packets.
std::uint8_t counter(int k) { return static_cast<std::uint8_t>(k); }
// Stays within 60 to 120 and moves by at most 2 per packet, since 30 * sin(k / 15) changes by no
// more than 30 / 15 per step; packet 0 gives 90.
std::uint8_t drifting(int k) { return static_cast<std::uint8_t>(90 + 30 * std::sin(k / 15.0)); }
std::uint8_t random_byte(int k) {
    // The generator is seeded from k alone, so a packet's byte is the same on every call and in
    // every test.
    std::mt19937 rng(static_cast<std::uint32_t>(k) * 7919U + 1);
    return static_cast<std::uint8_t>(rng());
}
// Noise that holds still one packet in five.
std::uint8_t noise(int k) { return random_byte(k % 5 == 1 ? k - 1 : k); }
// A byte that changes on every packet, at random.
std::uint8_t checksum(int k) {
    // Bit 0 follows k's parity, cleared on even packets and set on odd ones, so neighbouring
    // packets always differ: k = 2 clears it and k = 3 sets it.
    const std::uint8_t v = random_byte(k);
    return static_cast<std::uint8_t>(k % 2 == 1 ? v | 1 : v & 0xfe);
}

// `bytes` and a last byte that is their sum, or their XOR.
std::vector<ByteAt> with_checksum(std::vector<ByteAt> bytes, bool xor_them) {
    // The copy is taken before the push, so the new byte combines only the bytes before it and not
    // itself. The lambda holds its own copy. Sums wrap at 256: 200 and 100 give 44.
    const std::vector<ByteAt> others = bytes;
    bytes.push_back([others, xor_them](int k) {
        std::uint8_t out = 0;
        for (const ByteAt& b : others) out = xor_them ? out ^ b(k) : static_cast<std::uint8_t>(out + b(k));
        return out;
    });
    return bytes;
}

// The doubts of `expr` over the ride, as a check judges a table's value.
std::optional<JudgedValue> judged(const Ride& ride, const std::string& expr, bool counts = false,
                                  std::optional<double> smoothest = std::nullopt, FieldMotion motion = {},
                                  double most = 0) {
    // A failure to compile is reported by EXPECT_TRUE, which lets the test go on, and the function
    // then yields nullopt.
    const auto value = registry::compile_expr(expr, {});
    EXPECT_TRUE(value) << expr;
    KeyAnswer answer;
    answer.motion = std::move(motion);
    // A smoothest value given here replaces whatever the motion carried.
    if (smoothest) answer.motion.smoothest = smoothest;
    FieldFacts facts;
    facts.counts = counts;
    // A most of 0 leaves the key unknown as a field, with no largest value to judge a byte
    // against.
    facts.known = most > 0;
    facts.max = most;
    // judge_value gives nullopt for values the solver does not make, as the checks on u16le[2] + 1
    // and u8[2] * u8[3] expect.
    return value ? judge_value(*value, ride.frames, answer, facts) : std::nullopt;
}

// Each doubt reads kind@byte: words, joined by " | " in the order judge_value gives them; an empty
// string means no doubt.
std::string doubts_text(const std::vector<Doubt>& doubts) {
    std::string out;
    for (const Doubt& d : doubts)
        out += std::string(out.empty() ? "" : " | ") + std::string(doubt_kind_text(d.kind)) + "@" +
               std::to_string(d.byte) + ": " + d.words;
    return out;
}

TEST(SolveDoubts, WhatEachReadingIsDoubtedFor) {
    // 0 a message type, 1 a sequence number, 2-3 a value that drifts (u16le, over 255 later on),
    // 4 another, 5 a flags byte that never changes, 6 a byte that changes on every packet at random,
    // 7 noise, 8 always zero, 9 a third value that drifts, 10 the sum of the others.
    const std::vector<ByteAt> bytes = with_checksum({
        constant(0x5a),
        counter,
        [](int k) { return static_cast<std::uint8_t>((200 + 2 * k) & 0xff); },
        [](int k) { return static_cast<std::uint8_t>((200 + 2 * k) >> 8); },
        drifting,
        constant(0x01),
        checksum,
        noise,
        constant(0),
        [](int k) { return static_cast<std::uint8_t>(120 + k / 4); },
    }, false);
    // 120 packets let 200 + 2k pass 255: at k = 28 it is 256, so byte 3 steps from 0 to 1 and
    // neither byte of u16le[2] stays constant.
    const Ride ride(120, bytes);
    // 0 a value that drifts, 1 a sequence number, 2 their XOR.
    const Ride xor_ride(120, with_checksum({drifting, counter}, true));
    struct Case {
        std::string expr;
        std::string want;  // the doubts, as doubts_text says them
        // Marks a field that adds up, which lifts the counter doubt: u8[1] is doubted without it
        // and not with it.
        bool counts = false;
        // The field's smoothest reading, when set: at 1.0 byte 6 is no longer doubted, at 0.5 it
        // still is, while byte 10's adds-up doubt holds even at 1.0.
        std::optional<double> smoothest = std::nullopt;
    };
    // u16be[4] has the always-01 byte 5 as its low byte, and u16le[4] has it as its high byte. A
    // constant low byte is doubted, and so is a constant high byte that is not zero. u16be[8] has
    // the always-zero byte 8 high and passes; u16le[8] has it low and is doubted. In u16le[0] both
    // rules fire, the counter doubt listed first.
    const Case cases[] = {
        {"u16le[2]", ""},
        {"u8[4]", ""},
        {"u8[1]", "counter@1: byte 1 counts up by one with every packet, as a sequence number does"},
        {"u8[1]", "", true},
        {"u8[6]", "jumps@6: byte 6 changes on every packet, as a checksum does"},
        {"u8[7]", "jumps@7: byte 7 jumps about from packet to packet, unlike a measured value"},
        // A field whose every reading moves roughly doubts none of them for it.
        {"u8[6]", "", false, 1.0},
        {"u8[6]", "jumps@6: byte 6 changes on every packet, as a checksum does", false, 0.5},
        // Two bytes, one of which never changes: the low one, or a high one that is not zero.
        {"u16be[4]", "constant_byte@5: byte 5 is 01 in every packet, so only one of its bytes carries the value"},
        {"u16le[4]", "constant_byte@5: byte 5 is 01 in every packet, so only one of its bytes carries the value"},
        {"(u16le[8] & 0x7fff) / 10",
         "constant_byte@8: byte 8 is 00 in every packet, so only one of its bytes carries the value"},
        {"u16be[8]", ""},
        {"u16le[8]", "constant_byte@8: byte 8 is 00 in every packet, so only one of its bytes carries the value"},
        {"(u8[5] * 60 + u8[6]) / 10",
         "constant_byte@5: byte 5 is 01 in every packet, so only one of its bytes carries the value | "
         "jumps@6: byte 6 changes on every packet, as a checksum does"},
        {"u16le[0]",
         "counter@1: byte 1 counts up by one with every packet, as a sequence number does | "
         "constant_byte@0: byte 0 is 5a in every packet, so only one of its bytes carries the value"},
        {"u16le[2]/100", ""},
        // A checksum that only follows the others: the sequence number makes it drift.
        {"u8[10]", "jumps@10: byte 10 adds up the packet's other bytes, as a checksum does"},
        {"u8[10]", "jumps@10: byte 10 adds up the packet's other bytes, as a checksum does", false, 1.0},
        {"u16be[9]", "jumps@10: byte 10 adds up the packet's other bytes, as a checksum does"},
        {"x u8[2]", "jumps@2: byte 2 is the XOR of the packet's other bytes, as a checksum is"},
        {"x u8[0]", ""},
        {"x u16le[0]", "counter@1: byte 1 counts up by one with every packet, as a sequence number does"},
    };
    for (const Case& c : cases) {
        // A leading "x " picks the XOR ride and is stripped before compiling.
        const bool on_xor = c.expr.starts_with("x ");
        const auto got = judged(on_xor ? xor_ride : ride, on_xor ? c.expr.substr(2) : c.expr, c.counts, c.smoothest);
        // Stops the loop here, since the next line dereferences the result.
        ASSERT_TRUE(got) << c.expr;
        EXPECT_EQ(doubts_text(got->doubts), c.want) << c.expr;
    }
    // The solver's own text for a value written otherwise; no judgement of what it does not make.
    EXPECT_EQ(judged(ride, "u16le[2]/100")->expr, "u16le[2] / 100");
    EXPECT_EQ(judged(ride, "u16le[2] + 1"), std::nullopt);
    EXPECT_EQ(judged(ride, "u8[2] * u8[3]"), std::nullopt);
    // Fifteen packets tell nothing of how a byte behaves.
    const Ride short_ride(15, bytes);
    for (const Case& c : cases) {
        // The XOR ride has no short counterpart.
        if (c.expr.starts_with("x ")) continue;
        EXPECT_EQ(doubts_text(judged(short_ride, c.expr)->doubts), "") << c.expr;
    }
}

TEST(SolveDoubts, AValueIsJudgedAgainstHowTheFieldMoves) {
    // 0 a value that holds still but for its last digit, 1-2 a value that swings fast (u16le, 500 to
    // 3500), 3 always zero, 4-5 a value that climbs past 255 (u16le).
    const auto swing = [](int k) { return static_cast<int>(2000 + 1500 * std::sin(k / 6.0)); };
    // Byte 0 is 119, 120 or 121 at random.
    const Ride ride(120, {[](int k) { return static_cast<std::uint8_t>(119 + random_byte(k) % 3); },
                          [=](int k) { return static_cast<std::uint8_t>(swing(k) & 0xff); },
                          [=](int k) { return static_cast<std::uint8_t>(swing(k) >> 8); },
                          constant(0),
                          [](int k) { return static_cast<std::uint8_t>((200 + 2 * k) & 0xff); },
                          [](int k) { return static_cast<std::uint8_t>((200 + 2 * k) >> 8); }});
    // u8[0] flickers over a range of 2, within this tolerance; u8[0] * 10 flickers over 20, beyond
    // it.
    const FieldMotion still_within_5{.tolerance = 5};
    // Names byte 1 as the low byte of a wrapping reading. That clears u8[1] only when the field's
    // largest value, 3000 here, is beyond the 255 one byte shows; at 200 it is doubted again.
    const FieldMotion wraps_at_1{.wrapping = {1}};
    struct Case {
        const char* what;
        std::string expr;
        FieldMotion motion;
        double most;  // the field's largest value; 0 for a key that is no field
        std::string want;
    };
    // Byte 5, the high byte of 200 + 2k, turns from 0 to 1 at packet 28 after byte 4 reaches 254
    // at packet 27, so u8[5] * 60 + u8[4] leaps. With the always-zero byte 3 as minutes, byte 4
    // passing 59 leaves no doubt.
    const Case cases[] = {
        {"flickering by one, judged without a tolerance", "u8[0]", {}, 0,
         "jumps@0: byte 0 jumps about from packet to packet, unlike a measured value"},
        {"flickering by one within a tolerance of 5", "u8[0]", still_within_5, 0, ""},
        {"ten times as large, flickering by 10 against the same tolerance", "u8[0] * 10", still_within_5, 0,
         "jumps@0: byte 0 jumps about from packet to packet, unlike a measured value"},
        {"a value that swings fast but smoothly", "u16le[1]", {}, 0, ""},
        {"its low byte alone, nothing of the field's readings known", "u8[1]", {}, 3000,
         "jumps@1: byte 1 changes on every packet, as a checksum does"},
        {"its low byte, the low part of a smooth reading of a field that goes beyond 255", "u8[1]", wraps_at_1, 3000,
         ""},
        {"the same, where one byte shows the whole field", "u8[1]", wraps_at_1, 200,
         "jumps@1: byte 1 changes on every packet, as a checksum does"},
        {"minutes and seconds whose seconds pass 59 while the minutes change", "u8[5] * 60 + u8[4]", {}, 0,
         "jumps@4: byte 4 goes up to 254, past the 59 a byte of seconds holds, so the value leaps whenever byte 5 "
         "changes"},
        {"seconds past 59 under minutes that never change", "u8[3] * 60 + u8[4]", {}, 0, ""},
    };
    for (const Case& c : cases) {
        const auto got = judged(ride, c.expr, false, std::nullopt, c.motion, c.most);
        ASSERT_TRUE(got) << c.what;
        EXPECT_EQ(doubts_text(got->doubts), c.want) << c.what;
    }
}

struct Noted {
    std::string key;
    std::vector<int> at;          // the packets whose moments are noted
    std::function<double(int)> value;  // what the display showed at packet k
};

// Each note is timed at k * 1000, the time of packet k's frame, so it lands on that packet; facts
// are given for the noted key alone.
SolveReply solved(const Ride& ride, const Noted& noted, const FieldFacts& facts) {
    NotedValues notes;
    for (const int k : noted.at) notes[noted.key].push_back({static_cast<std::uint64_t>(k) * 1000, noted.value(k)});
    return solve("s", ride.frames, notes, {{noted.key, facts}});
}

// Facts in the order known, abs, pct, min, max and unit: cadence allows 2 rpm and goes up to 250.
// DISTANCE's trailing true marks a field that adds up, so a counter is not doubted for it. UNKNOWN
// has no range.
const FieldFacts CADENCE{true, 2, 0, 0, 250, "rpm"};
const FieldFacts POWER{true, 5, 3, 0, 3000, "W"};
const FieldFacts DISTANCE{true, 10, 1, 0, 1000000, "m", true};
const FieldFacts UNKNOWN{};

TEST(SolveDoubts, DoubtedReadingsRankAfterThoseThatFitAsManyAndTheRecommendation) {
    const std::vector<int> at = {20, 60, 100};
    // Builds a byte that shows there(k) at the noted packets and elsewhere(k) at the rest, so it
    // fits every note while behaving as elsewhere does.
    const auto on_notes = [&](ByteAt there, ByteAt elsewhere) {
        return [=](int k) { return std::find(at.begin(), at.end(), k) != at.end() ? there(k) : elsewhere(k); };
    };
    const auto as_noted = [](ByteAt b) { return [b](int k) { return static_cast<double>(b(k)); }; };
    // A value that steps by four every fourth packet: it holds the packet numbers 20, 60 and 100
    // at those packets without counting.
    const ByteAt steps = [](int k) { return static_cast<std::uint8_t>(k / 4 * 4); };
    // Power that passes 255 away from the notes, written big-endian.
    const auto power = [](int k) { return drifting(k) + (k > 110 ? 300 : 40); };
    const ByteAt power_high = [=](int k) { return static_cast<std::uint8_t>(power(k) >> 8); };
    const ByteAt power_low = [=](int k) { return static_cast<std::uint8_t>(power(k)); };

    struct Case {
        const char* what;
        std::vector<ByteAt> bytes;
        Noted noted;
        FieldFacts facts;
        std::string first;                      // the first candidate
        std::optional<std::string> recommended;  // none: the reason is said
        std::string said;                       // the recommendation's words, or the reason
    };
    // In the minutes case, u8[0] * 60 + u8[1] gives 60 + drifting + 40, equal to the noted
    // drifting + 100, so it fits every note but is doubted for byte 0. In the UNKNOWN case byte 1
    // is always zero, so four readings agree on every packet and no range tells them apart.
    const Case cases[] = {
        {"noise that holds the noted values ranks after the value that drifts",
         {on_notes(drifting, noise), drifting},
         {"cadence", at, as_noted(drifting)},
         CADENCE,
         "u8[1]",
         "u8[1]",
         "It fits 3 of 3 notes and changes over the whole recording as a measured value does; u8[0] fits as many, "
         "but byte 0 jumps about from packet to packet, unlike a measured value."},
        {"a sequence number ranks after a value that is no counter",
         {counter, steps},
         {"cadence", at, [](int k) { return static_cast<double>(k); }},
         CADENCE,
         "u8[1]",
         "u8[1]",
         "It fits 3 of 3 notes and changes over the whole recording as a measured value does; u8[0] fits as many, "
         "but byte 0 counts up by one with every packet, as a sequence number does."},
        {"for a field that adds up, a counter is not doubted",
         {counter, steps},
         {"distance", at, [](int k) { return static_cast<double>(k); }},
         DISTANCE,
         "u8[0]",
         "u8[0]",
         "It fits 3 of 3 notes and changes over the whole recording as a measured value does."},
        {"minutes of one and seconds read as one byte with an offset rank after the byte itself",
         {constant(1), [](int k) { return static_cast<std::uint8_t>(drifting(k) + 40); }, [](int k) {
              return static_cast<std::uint8_t>(drifting(k) + 100);
          }},
         {"power", at, [](int k) { return drifting(k) + 100.0; }},
         POWER,
         "u8[2]",
         "u8[2]",
         "It fits 3 of 3 notes and changes over the whole recording as a measured value does; u8[0] * 60 + u8[1] "
         "fits as many, but byte 0 is 01 in every packet, so only one of its bytes carries the value."},
        {"the one that reaches the field's range is recommended among those that fit as well",
         {power_high, power_low},
         {"power", at, [=](int k) { return static_cast<double>(power(k)); }},
         POWER,
         "u8[1]",
         "u16be[0]",
         "It fits 3 of 3 notes as u8[1] does, and can show all of power's range, up to 3000 W; u8[1] cannot show "
         "more than 255 W."},
        {"only doubted readings fit every note; a value that drifts fits the first",
         {on_notes(drifting, noise), [](int k) { return static_cast<std::uint8_t>(drifting(k) + (k < 40 ? 0 : 40)); }},
         {"cadence", at, as_noted(drifting)},
         CADENCE,
         "u8[0]",
         std::nullopt,
         "u8[0] fits 3 of 3 notes, but byte 0 jumps about from packet to packet, unlike a measured value; no "
         "reading that fits as many behaves as a measured value does. u8[1] fits 1 of 3 notes."},
        {"a steady value whose last digit flickers within the tolerance does not jump about",
         {[](int k) { return static_cast<std::uint8_t>(119 + random_byte(k) % 3); },
          [](int k) { return static_cast<std::uint8_t>(100 + k / 4); }},
         {"cadence", at, [](int k) { return 119.0 + random_byte(k) % 3; }},
         CADENCE,
         "u8[0]",
         "u8[0]",
         "It fits 3 of 3 notes and changes over the whole recording as a measured value does. The notes give only 2 "
         "different values of cadence: note it at another value to be sure."},
        {"readings of two widths read alike, and a key that is no field has no range to reach",
         {drifting, constant(0)},
         {"watts", at, as_noted(drifting)},
         UNKNOWN,
         "u8[0]",
         std::nullopt,
         "u8[0], u16le[0], u16le[0] & 0x7fff and u8[1] * 60 + u8[0] read the same on every packet so far: note "
         "watts above 255 to tell them apart."},
        {"one value noted three times",
         {constant(80), drifting},
         {"cadence", at, [](int) { return 80.0; }},
         CADENCE,
         "u8[0]",
         std::nullopt,
         "The notes give one value of cadence, and many bytes can hold it by chance: note cadence at 3 or more "
         "different values."},
        {"two values noted",
         {drifting, constant(3)},
         {"cadence", {20, 60, 60}, as_noted(drifting)},
         CADENCE,
         "u8[0]",
         "u8[0]",
         "It fits 3 of 3 notes and changes over the whole recording as a measured value does. The notes give only 2 "
         "different values of cadence: note it at another value to be sure."},
        {"nothing fits", {constant(3)}, {"cadence", at, [](int) { return 200.0; }}, CADENCE, "", std::nullopt,
         "No reading of the packets gives these values."},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh 120-packet ride.
        const Ride ride(120, c.bytes);
        const SolveReply reply = solved(ride, c.noted, c.facts);
        const KeyAnswer& answer = reply.fields.at(c.noted.key);
        // No candidate compares as an empty expression, as in the case where nothing fits.
        EXPECT_EQ(answer.candidates.empty() ? "" : answer.candidates.front().expr, c.first) << c.what;
        EXPECT_EQ(answer.recommended ? std::optional(answer.recommended->expr) : std::nullopt, c.recommended) << c.what;
        // The words are checked when a reading is recommended; otherwise the reason given for
        // recommending none is checked.
        EXPECT_EQ(answer.recommended ? answer.recommended->words : answer.recommended_reason, c.said) << c.what;
        // A doubted candidate says why; the recommended one is always among the answered.
        for (const Candidate& candidate : answer.candidates) EXPECT_EQ(candidate.doubted, !candidate.doubts.empty());
        if (answer.recommended) {
            EXPECT_TRUE(std::ranges::any_of(answer.candidates,
                                            [&](const Candidate& x) { return x.expr == answer.recommended->expr; }))
                << c.what;
        }
    }
}

TEST(SolveDoubts, RenderedWithTheCandidatesAndTheKey) {
    const std::vector<int> at = {20, 60, 100};
    // The first ranking case again: byte 0 is noise that shows drifting only at the noted packets,
    // and byte 1 drifts throughout.
    const Ride ride(120, {[&](int k) { return std::find(at.begin(), at.end(), k) != at.end() ? drifting(k) : noise(k); },
                          drifting});
    const SolveReply reply = solved(ride, {"cadence", at, [](int k) { return static_cast<double>(drifting(k)); }}, CADENCE);
    // The recommended entry carries expr, a null only_when and words. recommended_reason is null
    // because a reading was recommended.
    const json::Value rendered = solve_reply_json(reply);
    const json::Value& cadence = *rendered.as_object().find("fields")->as_object().find("cadence");
    EXPECT_EQ(json::to_text(*cadence.as_object().find("recommended")),
              R"({"expr":"u8[1]","only_when":null,"words":"It fits 3 of 3 notes and changes over the whole recording )"
              R"(as a measured value does; u8[0] fits as many, but byte 0 jumps about from packet to packet, unlike a )"
              R"(measured value."})");
    EXPECT_EQ(*cadence.as_object().find("recommended_reason"), json::Value(nullptr));
    const json::Array& candidates = cadence.as_object().find("candidates")->as_array();
    // The doubted u8[0] stays among the candidates, and its doubts render as objects of byte, kind
    // and words.
    const auto doubted = std::ranges::find_if(candidates, [](const json::Value& c) {
        return c.as_object().find("expr")->as_string() == "u8[0]";
    });
    ASSERT_NE(doubted, candidates.end());
    EXPECT_EQ(json::to_text(*doubted->as_object().find("doubts")),
              R"([{"byte":0,"kind":"jumps","words":"byte 0 jumps about from packet to packet, unlike a measured value"}])");
}

}  // namespace
}  // namespace solve_doubts
}  // namespace movra::studio
