// The solver: the readings it tries and their order, note windows, tolerances, ranking, the
// answer's form, bad input, and a comparison with a plain evaluation of every expression text.

#include <algorithm>
#include <bit>
#include <cmath>
#include <optional>
#include <limits>
#include <random>

#include <gtest/gtest.h>

#include "json/write.hpp"
#include "registry/expr_parse.hpp"
#include "studio/workbench/solve.hpp"
#include "support/core_builders.hpp"

namespace movra::studio {
namespace {

// Checks the solver against hand-built frame streams and notes. Each test builds a Stream of timed
// payloads and turns it into SolveFrame views. It passes them, with noted values per key and
// optional FieldFacts, to solve, solve_lines or helpers such as base_readings and read_frames,
// then inspects each key's KeyAnswer or its JSON rendering. The cases pin down which readings
// exist and in what order, the time window around each note, how tolerance and range decide a fit,
// how ties in ranking break, and how alike readings are reported. MAX_T is the largest time a
// frame or note can carry, used to probe the window at the top of the range.
constexpr std::uint64_t MAX_T = std::numeric_limits<std::uint64_t>::max();

// Frames that own their bytes; `view()` gives what the solver reads.
struct Stream {
    // Time and payload pairs in the order they were added, which is the order the solver receives
    // them in; times are neither sorted nor checked.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint8_t>>> frames;

    // Returns the stream itself so frames chain, as in s.add(0, a).add(5000, b).
    Stream& add(std::uint64_t t, std::vector<std::uint8_t> payload) {
        frames.emplace_back(t, std::move(payload));
        return *this;
    }
    // One SolveFrame per stored frame, built from its time and payload, in insertion order.
    std::vector<SolveFrame> view() const {
        std::vector<SolveFrame> out;
        for (const auto& [t, p] : frames) out.push_back(SolveFrame{t, p});
        return out;
    }
};

// Keeps the views in a local that outlives the call and always names the stream "s". With facts
// left empty, every key is an unknown field: known_field false and the default tolerance.
SolveReply run(const Stream& s, const NotedValues& notes, const std::map<std::string, FieldFacts>& facts = {}) {
    const auto frames = s.view();
    return solve("s", frames, notes, facts);
}

// Candidate texts in the answer's order, so a test can compare the ranking as a plain list of
// strings.
std::vector<std::string> exprs(const KeyAnswer& a) {
    std::vector<std::string> out;
    for (const auto& c : a.candidates) out.push_back(c.expr);
    return out;
}

// Points into the answer's own candidate list, so the result is valid only while that answer
// lives; nullptr when no text matches exactly.
const Candidate* find(const KeyAnswer& a, std::string_view expr) {
    for (const auto& c : a.candidates)
        if (c.expr == expr) return &c;
    return nullptr;
}

// No bytes give no readings and one byte gives only u8[0]. Two bytes give seven, in a fixed order
// that mixes one-byte, two-byte, masked and base-60 forms. The same count for 64 and 300 bytes,
// ending in u8[63], shows nothing past the first 64 bytes is ever read.
TEST(SolveReadings, OrderForShortFramesAndTheCapAt64Bytes) {
    EXPECT_TRUE(base_readings(0).empty());
    // Keeps only the text of each reading so orders compare as strings.
    const auto texts = [](std::size_t longest) {
        std::vector<std::string> out;
        for (const auto& r : base_readings(longest)) out.push_back(r.text);
        return out;
    };
    EXPECT_EQ(texts(1), std::vector<std::string>{"u8[0]"});
    EXPECT_EQ(texts(2), (std::vector<std::string>{"u8[0]", "u16le[0]", "u16be[0]", "u16le[0] & 0x7fff",
                                                  "u8[0] * 60 + u8[1]", "u8[1] * 60 + u8[0]", "u8[1]"}));
    EXPECT_EQ(base_readings(64).size(), 379u);
    EXPECT_EQ(base_readings(300).size(), 379u);
    EXPECT_EQ(base_readings(300).back().text, "u8[63]");
}

// Every reading's text, compiled and evaluated by the expression evaluator, gives the value the
// solver reads straight from the bytes.
TEST(SolveReadings, BytesReadDirectlyEqualTheExpressionsValues) {
    // A fixed seed makes any failure repeat. Lengths of 0 to 70 bytes straddle the 64-byte cap and
    // include payloads too short for the wider readings.
    std::mt19937 rng(1234);
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int k = 0; k < 300; ++k) {
        std::vector<std::uint8_t> p(rng() % 71);
        // Bytes near the edges of 0x7f / 0x80 and 0xff matter most for the masked and signed forms.
        for (auto& b : p) b = static_cast<std::uint8_t>(rng() % 3 == 0 ? (rng() % 2 ? 0xff : 0x80) : rng());
        payloads.push_back(std::move(p));
    }
    std::vector<SolveFrame> frames;
    // Every frame sits at time 0; read_frames is checked only on values, not on windows.
    for (const auto& p : payloads) frames.push_back(SolveFrame{0, p});

    std::vector<std::int32_t> got;
    // Each reading's text must compile on its own. Its direct read is then checked frame by frame
    // against the compiled expression.
    for (const BaseReading& reading : base_readings(64)) {
        const auto expr = registry::compile_expr(reading.text, {});
        ASSERT_TRUE(expr.has_value()) << reading.text;
        // The size check after every reading shows that got is refilled for each reading, not
        // appended to.
        read_frames(reading, frames, got);
        ASSERT_EQ(got.size(), frames.size());
        for (std::size_t k = 0; k < frames.size(); ++k) {
            const auto want = expr->eval(frames[k].payload, core::EMPTY_CONTEXT);
            // Where the evaluator gives no value, such as a reading that needs bytes past the
            // payload's end, the direct read must hold -1.
            if (!want) {
                EXPECT_EQ(got[k], -1) << reading.text << " over " << frames[k].payload.size() << " bytes";
            } else {
                // Otherwise the int32 read, widened to double, must equal the evaluated value
                // exactly; no tolerance applies here.
                EXPECT_EQ(static_cast<double>(got[k]), *want) << reading.text << " frame " << k;
            }
        }
    }
}

// Only Note lines with values add anything; headers, packets and a note without values are
// skipped. Keys are case-sensitive, so "Power" and "power" stay apart. Each key's list keeps the
// notes' line order.
TEST(SolveNotes, GatheredByKeyInLineOrderFromNotesWithValues) {
    const std::vector<capture::Line> lines = {
        capture::Header{},
        capture::Note{100, "power=150 cadence=82", {{"cadence", 82}, {"power", 150}}},
        capture::Packet{},
        capture::Note{200, "just a remark", {}},
        capture::Note{300, "Power=7 power=160", {{"Power", 7}, {"power", 160}}},
    };
    const NotedValues want = {
        {"Power", {{300, 7}}},
        {"cadence", {{100, 82}}},
        {"power", {{100, 150}, {300, 160}}},
    };
    EXPECT_EQ(noted_values(lines), want);
}

// One frame read as u8[0] with the value 10, one note of 10: the key has a candidate exactly when
// the frame lies in the note's window, 8 s before to 2 s after, both ends included.
TEST(SolveWindows, FromEightSecondsBeforeToTwoAfter) {
    // frame_t and note_t are in milliseconds, judging by the 8000 and 2000 bounds. inside says
    // whether u8[0] should appear as a candidate.
    struct Case {
        const char* what;
        std::uint64_t frame_t;
        std::uint64_t note_t;
        bool inside;
    };
    // For example, a note at 8000 reaches a frame at 10000, which is exactly 2000 after it, but
    // not one at 10001. The MAX_T cases need the window ends to stay clamped rather than wrap. A
    // note at MAX_T - 1000 must reach a frame at MAX_T, while a note at 5000 must not reach one at
    // MAX_T.
    const Case cases[] = {
        {"8 s before", 0, 8000, true},
        {"just over 8 s before", 0, 8001, false},
        {"2 s after", 10000, 8000, true},
        {"just over 2 s after", 10001, 8000, false},
        {"a note at the start reaches the first frame", 0, 0, true},
        {"a note at the start, 2 s after", 2000, 0, true},
        {"a note at the start, just over 2 s after", 2001, 0, false},
        {"a note at the largest time, its frame", MAX_T, MAX_T, true},
        {"a note at the largest time, 8 s before", MAX_T - 8000, MAX_T, true},
        {"a note at the largest time, just over 8 s before", MAX_T - 8001, MAX_T, false},
        {"a note just before the largest time, a frame after it", MAX_T, MAX_T - 1000, true},
        {"a frame at the largest time is far after an early note", MAX_T, 5000, false},
        {"a frame just below the largest time, a note at it", MAX_T - 100, MAX_T, true},
    };
    for (const auto& c : cases) {
        Stream s;
        s.add(c.frame_t, {10});
        // The byte and the note both hold 10, so the value always fits and only the window
        // decides.
        const auto reply = run(s, {{"hr", {{c.note_t, 10}}}});
        EXPECT_EQ(find(reply.fields.at("hr"), "u8[0]") != nullptr, c.inside) << c.what;
    }
}

// A note whose window holds no value counts in `notes` but neither in `fits` nor in the error.
TEST(SolveWindows, NotesWithoutFramesCountOnlyInNotes) {
    Stream s;
    s.add(1000, {150}).add(2000, {0}).add(60000, {160});
    // Worked through with the 8 s before / 2 s after window. The note at 1500 reaches the frames
    // at 1000 and 2000, and the 150 at 1000 matches it exactly, so error 0. That holds only if the
    // best value in the window counts, not the 0 at 2000. The note at 30000 reaches no frame. The
    // note at 60500 reaches the 160 at 60000, which is off by 1, inside 2 % of 161. That makes two
    // fits with errors 0 and 1.
    const auto reply = run(s, {{"power", {{1500, 150}, {30000, 99}, {60500, 161}}}});
    const KeyAnswer& a = reply.fields.at("power");
    EXPECT_EQ(a.notes, 3u);
    const Candidate* c = find(a, "u8[0]");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->fits, 2u);
    EXPECT_EQ(c->notes, 3u);
    EXPECT_EQ(c->mean_error, 0.5);  // (0 + 1) / 2 counted notes
}

// abs and pct copy into FieldFacts. The default cases fit the larger of 2 % of the noted value and
// 0.5: 3 around 150, but 0.5 around 9.5. A nonzero abs or pct replaces that default, as 152
// against 150 fails at abs 1 though 2 % would allow it.
TEST(SolveTolerance, DefaultsAndFieldTolerances) {
    struct Case {
        const char* what;
        double abs;
        double pct;
        std::uint8_t value;  // read as u8[0]
        double noted;
        bool fits;
        const char* expr = "u8[0]";
    };
    // In the infinite-pct case the noted value is 0, so the percent term is not a number and only
    // abs 2 remains; the byte 2 is exactly 2 off.
    const Case cases[] = {
        {"no tolerance: 2 % of 150 is 3", 0, 0, 153, 150, true},
        {"no tolerance: 4 off 150", 0, 0, 154, 150, false},
        {"no tolerance: 0.5 around 10", 0, 0, 10, 9.5, true},
        {"no tolerance: 0.51 off 10", 0, 0, 10, 9.49, false},
        {"abs 1 pct 0: 1 off 150", 1, 0, 151, 150, true},
        {"abs 1 pct 0: 2 off 150", 1, 0, 152, 150, false},
        {"abs 0 pct 10: 15 off 150", 0, 10, 165, 150, true},
        {"abs 0 pct 10: 16 off 150", 0, 10, 166, 150, false},
        {"a percent term that is not a number leaves abs", 2, std::numeric_limits<double>::infinity(), 2, 0, true},
        // 0.8 - 0.7 is a hair above 0.1 in doubles; the 1e-9 lets it fit.
        {"abs 0.1: a tenth off after scaling", 0.1, 0, 8, 0.7, true, "u8[0] / 10"},
        {"abs 0.1: two tenths off after scaling", 0.1, 0, 9, 0.7, false, "u8[0] / 10"},
    };
    // Each case uses a single frame and a single note at time 0, so only the tolerance decides
    // whether the expression appears.
    for (const auto& c : cases) {
        Stream s;
        s.add(0, {c.value});
        FieldFacts facts;
        facts.abs = c.abs;
        facts.pct = c.pct;
        const auto reply = run(s, {{"k", {{0, c.noted}}}}, {{"k", facts}});
        EXPECT_EQ(find(reply.fields.at("k"), c.expr) != nullptr, c.fits) << c.what;
    }
}

TEST(SolveRanking, VaryingReadingsRankFirstAtEqualFits) {
    // Byte 0 is constant 100; byte 1 moves and matches the note as well.
    Stream s;
    // Both frames are in the window of the note at 0, and both bytes read 100 at time 0, so each
    // fits once. The ranking must then prefer u8[1], whose values change from frame to frame.
    s.add(0, {100, 100}).add(500, {100, 90});
    const auto reply = run(s, {{"k", {{0, 100}}}});
    const auto& cands = reply.fields.at("k").candidates;
    ASSERT_FALSE(cands.empty());
    EXPECT_EQ(cands[0].expr, "u8[1]");
    EXPECT_TRUE(cands[0].varies);
    const Candidate* constant = find(reply.fields.at("k"), "u8[0]");
    ASSERT_NE(constant, nullptr);
    EXPECT_FALSE(constant->varies);
}

TEST(SolveRanking, U16leAheadOfU8OnlyWhenItExceeds255) {
    // Byte 1 is 0 wherever a note looks; the last frame, far away, decides u16le's largest value.
    struct Case {
        std::vector<std::uint8_t> far;
        std::vector<std::string> first_two;
    };
    // Notes see only 120 and 140 with byte 1 at 0. The far frame gives u16le[0] a largest value of
    // 7, of 255, or of 256. Only 256, above the 255 a byte can show, moves u16le[0] ahead of
    // u8[0].
    const Case cases[] = {
        {{7, 0}, {"u8[0]", "u16le[0]"}},
        {{255, 0}, {"u8[0]", "u16le[0]"}},
        {{0, 1}, {"u16le[0]", "u8[0]"}},
    };
    for (const auto& c : cases) {
        Stream s;
        s.add(0, {120, 0}).add(1000, {140, 0}).add(100000, c.far);
        const auto names = exprs(run(s, {{"k", {{0, 120}, {1000, 140}}}}).fields.at("k"));
        ASSERT_GE(names.size(), 2u);
        EXPECT_EQ((std::vector<std::string>{names[0], names[1]}), c.first_two) << int(c.far[0]) << " " << int(c.far[1]);
    }
}

TEST(SolveRanking, ShorterTextFirstWhenAllElseTies) {
    // u8[10] / 10 and u8[11] give the same values; u8[11] is made later but is shorter.
    Stream s;
    // u8[10] / 10 gives 150 / 10 = 15 and 170 / 10 = 17, exactly what u8[11] reads directly. Fits
    // and errors tie, leaving text length to decide.
    std::vector<std::uint8_t> a(12, 0), b(12, 0);
    a[10] = 150, a[11] = 15;
    b[10] = 170, b[11] = 17;
    s.add(0, a).add(5000, b);
    const auto reply = run(s, {{"k", {{0, 15}, {5000, 17}}}});
    const auto names = exprs(reply.fields.at("k"));
    // Index of a text in the ranking, or names.size() when absent; the first assertion rules out
    // the absent case before comparing.
    const auto at = [&](std::string_view e) { return std::find(names.begin(), names.end(), e) - names.begin(); };
    ASSERT_LT(at("u8[10] / 10"), static_cast<std::ptrdiff_t>(names.size()));
    EXPECT_LT(at("u8[11]"), at("u8[10] / 10"));
}

TEST(SolveRanking, ErrorsComparedInHundredthsRoundedHalfAwayFromZero) {
    struct Case {
        const char* what;
        std::vector<std::uint8_t> payload;
        double noted;
        std::vector<std::string> want;
    };
    // In the tie case, u8[0] / 100 reads 1.00 and u8[1] / 100 reads 0.76 against 0.876. Both fit
    // the 0.5 floor, and their errors round to the same 12 hundredths.
    const Case cases[] = {
        // Errors 0.124 and 0.116 both count as 12: the order of making stays.
        {"a tie at 12", {100, 76}, 0.876, {"u8[0] / 100", "u8[1] / 100"}},
        // u8[0] is off by exactly 0.125, which counts as 13 and loses to the 0.12 of u16be[1]
        // (10005 / 1000) despite its better form; rounding half to even would tie them at 12.
        {"half away from zero",
         {10, 0x27, 0x15},
         10.125,
         {"u16be[1] / 1000", "u16le[0] / 1000", "u8[0]", "(u16le[0] & 0x7fff) / 1000"}},
    };
    // The expected lists are whole answers, so they also check that no other reading fits within
    // tolerance.
    for (const auto& c : cases) {
        Stream s;
        s.add(0, c.payload);
        const auto reply = run(s, {{"k", {{0, c.noted}}}});
        EXPECT_EQ(exprs(reply.fields.at("k")), c.want) << c.what;
    }
}

TEST(SolveRange, NinetyEightPercentOfValuesInRange) {
    // 100 frames of u16le[0]; `outside` of them, away from the notes, read 2500 against 0..2000.
    for (const auto& [outside, want] : {std::pair{3, false}, std::pair{2, true}, std::pair{0, true}}) {
        Stream s;
        for (int k = 0; k < 100; ++k) {
            // The in-range values 300 to 399 keep the notes at 0 (300) and 10000 (310) fitting
            // exactly. The 2500s sit at the last frames, beyond every note's window.
            const int v = k >= 100 - outside ? 2500 : 300 + k;
            s.add(static_cast<std::uint64_t>(k) * 1000,
                  {static_cast<std::uint8_t>(v & 0xff), static_cast<std::uint8_t>(v >> 8)});
        }
        // The trailing 0 and 2000 in FieldFacts give the range named above; the leading true marks
        // the key as a known field.
        const auto reply = run(s, {{"power", {{0, 300}, {10000, 310}}}}, {{"power", FieldFacts{true, 0, 0, 0, 2000}}});
        const Candidate* c = find(reply.fields.at("power"), "u16le[0]");
        ASSERT_NE(c, nullptr) << outside;
        EXPECT_EQ(c->in_range, want) << outside << " outside";
    }
}

TEST(SolveRange, UnknownKeysAreInRangeARangeHoldsItsEndsAndAnInvertedOneNothing) {
    Stream s;
    s.add(0, {50}).add(1000, {60});
    // With no facts the candidate is in range. An inverted range, 100 down to 0, holds no value
    // even though the field is still known. A range of 50 to 60 holds both 50 and 60.
    const auto unknown = run(s, {{"k", {{0, 50}}}});
    EXPECT_TRUE(unknown.fields.at("k").candidates.at(0).in_range);
    const auto inverted = run(s, {{"k", {{0, 50}}}}, {{"k", FieldFacts{true, 0, 0, 100, 0}}});
    EXPECT_FALSE(inverted.fields.at("k").candidates.at(0).in_range);
    EXPECT_TRUE(inverted.fields.at("k").known_field);
    const auto ends = run(s, {{"k", {{0, 50}}}}, {{"k", FieldFacts{true, 0, 0, 50, 60}}});
    EXPECT_TRUE(ends.fields.at("k").candidates.at(0).in_range);
}

TEST(SolveAnswer, AtMostFiveCandidatesTheBestFirst) {
    // All-zero frames and a noted 0: every reading fits at every scale.
    Stream s;
    s.add(0, {0, 0, 0});
    // Every reading and every scale of it gives 0 against a noted 0, so the list is cut to five.
    // It runs u8[0], u8[1] and u8[2], then scaled forms of u8[0]. No two-byte reading makes the
    // cut.
    const auto reply = run(s, {{"k", {{0, 0}}}});
    EXPECT_EQ(exprs(reply.fields.at("k")),
              (std::vector<std::string>{"u8[0]", "u8[1]", "u8[2]", "u8[0] / 10", "u8[0] * 10"}));
}

TEST(SolveAnswer, RenderedWithMembersInOrderAndNullForAnErrorThatIsNotFinite) {
    Stream s;
    s.add(0, {150});
    // Notes near the largest double: the 2 % tolerance is infinite, so they fit, and their sum
    // of errors overflows.
    const auto reply = run(s, {{"huge", {{0, 1e308}, {0, 1e308}}}, {"power", {{0, 150}}}});
    // The expected text writes object members in name order and keeps an exact error as 0.0. A
    // single distinct value leaves recommended null, with a reason asking for three or more
    // values. The kinds block counts the one packet with no selector.
    EXPECT_EQ(json::to_text(solve_reply_json(reply)),
              R"({"fields":{"huge":{"candidates":[)"
              R"({"doubts":[],"expr":"u8[0]","fits":2,"mean_error":null,"notes":2,"only_when":null,"same_as":[],"varies":false},)"
              R"({"doubts":[],"expr":"u8[0] / 10","fits":2,"mean_error":null,"notes":2,"only_when":null,"same_as":[],"varies":false},)"
              R"({"doubts":[],"expr":"u8[0] * 10","fits":2,"mean_error":null,"notes":2,"only_when":null,"same_as":[],"varies":false},)"
              R"({"doubts":[],"expr":"u8[0] / 100","fits":2,"mean_error":null,"notes":2,"only_when":null,"same_as":[],"varies":false},)"
              R"({"doubts":[],"expr":"u8[0] / 1000","fits":2,"mean_error":null,"notes":2,"only_when":null,"same_as":[],"varies":false}],)"
              R"("distinct":1,"known_field":false,"notes":2,"only_when":null,"recommended":null,)"
              R"("recommended_reason":"The notes give one value of huge, and many bytes can hold it by chance: note huge )"
              R"(at 3 or more different values.","undecided":null},)"
              R"("power":{"candidates":[{"doubts":[],"expr":"u8[0]","fits":1,"mean_error":0.0,"notes":1,"only_when":null,"same_as":[],)"
              R"("varies":false}],"distinct":1,"known_field":false,"notes":1,"only_when":null,"recommended":null,)"
              R"("recommended_reason":"The notes give one value of power, and many bytes can hold it by chance: note )"
              R"(power at 3 or more different values.","undecided":null}},)"
              R"("kinds":{"kinds":[{"count":1,"value":null,"when":null}],"others":0,"packets":1,"selector":null},)"
              R"("packets":1,"stream":"s"})");
}

// One noted value (or two) fits bytes that merely held it: the answer says how many values the notes
// give, so that fewer than three are not taken for the field, and still lists what fits.
TEST(SolveAnswer, SaysHowManyDistinctValuesTheNotesGive) {
    Stream s;
    // Byte 0 runs 150, 151, 152 one second apart, so each note below lands on a frame holding its
    // value.
    s.add(0, {150, 80}).add(1000, {151, 82}).add(2000, {152, 84});
    struct Case {
        const char* what;
        std::vector<NotedValue> notes;
        std::uint64_t distinct;
    };
    // distinct counts different noted values, with 0.0 and -0.0 as one. notes counts every note,
    // duplicates included.
    const Case cases[] = {
        {"one note", {{0, 150}}, 1},
        {"the same value twice", {{0, 150}, {1000, 150}}, 1},
        {"two values, one of them twice", {{0, 150}, {1000, 151}, {2000, 151}}, 2},
        {"three values", {{0, 150}, {1000, 151}, {2000, 152}}, 3},
        {"zero and minus zero are one value", {{0, 0.0}, {1000, -0.0}}, 1},
    };
    for (const auto& c : cases) {
        const auto reply = run(s, {{"k", c.notes}});
        const auto& answer = reply.fields.at("k");
        EXPECT_EQ(answer.distinct, c.distinct) << c.what;
        EXPECT_EQ(answer.notes, c.notes.size()) << c.what;
    }
    // too few to tell apart, and the candidates are kept
    EXPECT_FALSE(run(s, {{"k", {{0, 150}}}}).fields.at("k").candidates.empty());
}

TEST(SolveAnswer, StreamsThatGiveNoCandidates) {
    struct Case {
        const char* what;
        Stream stream;
        std::uint64_t packets;
    };
    // Empty payloads still count as packets but give nothing to read. The frame at 900000 is
    // outside every window, since the notes at 0 and 1000 reach only up to 3000.
    const Case cases[] = {
        {"no frames", Stream{}, 0},
        {"empty payloads only", Stream{}.add(0, {}).add(500, {}), 2},
        {"frames far from every note", Stream{}.add(900000, {1, 2}), 1},
    };
    for (const auto& c : cases) {
        // A key with no candidates still appears in fields, including one with non-ASCII text, and
        // its note count is kept.
        const auto reply = run(c.stream, {{"power", {{0, 150}, {1000, 1}}}, {"Pöwer ☃", {{0, 1}}}});
        EXPECT_EQ(reply.packets, c.packets) << c.what;
        ASSERT_EQ(reply.fields.size(), 2u) << c.what;
        for (const auto& [key, a] : reply.fields) EXPECT_TRUE(a.candidates.empty()) << c.what << " " << key;
        EXPECT_EQ(reply.fields.at("power").notes, 2u);
    }
}

TEST(SolveAnswer, LongPayloadsAreReadInTheirFirst64Bytes) {
    // Byte 63 holds 42 and bytes 64 and 99 hold 43. No reading gives 43 within tolerance, so
    // nothing yields bytes 64 or 99 as a value.
    std::vector<std::uint8_t> p(100, 0);
    p[63] = 42;
    p[64] = 43;
    p[99] = 43;
    Stream s;
    s.add(0, p);
    const auto reply = run(s, {{"k", {{0, 43}}}, {"j", {{0, 42}}}});
    EXPECT_TRUE(reply.fields.at("k").candidates.empty());
    EXPECT_EQ(exprs(reply.fields.at("j")).at(0), "u8[63]");
}

// Readings that give the same value on every frame fit the notes alike: the answer names them, and
// when the best of them cannot show as much as another while the field may go higher, it says the
// notes cannot tell them apart yet, what note would, and which of them reaches the field's range.
TEST(SolveSame, ReadingsAlikeOnEveryFrameAndWhatTellsThemApart) {
    // The trailing text is the unit that the tell_apart message and the rendered undecided member
    // carry. The ranges 0..3000, 0..200 and 0..120 decide whether a reading wider than one byte is
    // needed.
    const FieldFacts power{true, 0, 0, 0, 3000, "W"};
    const FieldFacts small{true, 0, 0, 0, 200, "W"};
    const FieldFacts speed{true, 0, 0, 0, 120, "km/h"};
    struct Case {
        const char* what;
        // best_same_as is the expected same_as list of the top candidate. readings, tell_apart and
        // primary are the expected undecided member, absent when readings is nullopt.
        std::vector<std::vector<std::uint8_t>> payloads;  // one a second from t = 0
        std::vector<double> noted;                        // at the first frames' times
        std::optional<FieldFacts> facts;
        std::vector<std::string> best_same_as;
        std::optional<std::vector<std::string>> readings;  // none: not undecided
        std::string tell_apart;
        std::optional<std::string> primary;
    };
    // Three readings that equal u8[0] whenever the second byte is 0. Together with u8[0] they form
    // the four readings reported as undecided.
    const std::vector<std::string> four = {"u16le[0]", "u16le[0] & 0x7fff", "u8[1] * 60 + u8[0]"};
    // Where a range exceeds 255, the note asked for lies just above what one byte shows; scaled by
    // 10, that is 25.5. The 0..200 field needs no such note. When the second byte moves once to 1,
    // u16le[0] reads 300 there: the masked form keeps 300, while the base-60 form reads 104 and
    // drops out. Two equal bytes stay alike, but no note could separate them.
    const Case cases[] = {
        {"one byte or two, the second always 0: the two-byte reading reaches the field",
         {{111, 0}, {118, 0}, {127, 0}},
         {111, 118, 127},
         power,
         four,
         std::vector<std::string>{"u8[0]", "u16le[0]", "u16le[0] & 0x7fff", "u8[1] * 60 + u8[0]"},
         "note k above 255 W",
         "u16le[0]"},
        {"ranked far apart: four one-byte readings that differ only away from the notes come between",
         {{111, 0, 111, 9, 111, 9, 111, 9, 111, 9},
          {118, 0, 118, 9, 118, 9, 118, 9, 118, 9},
          {127, 0, 127, 9, 127, 9, 127, 9, 127, 9},
          {44, 0, 50, 9, 51, 9, 52, 9, 53, 9}},
         {111, 118, 127},
         power,
         four,
         std::vector<std::string>{"u8[0]", "u16le[0]", "u16le[0] & 0x7fff", "u8[1] * 60 + u8[0]"},
         "note k above 255 W",
         "u16le[0]"},
        {"the same for a key that is no field: nothing reaches a range it does not have",
         {{111, 0}, {118, 0}, {127, 0}},
         {111, 118, 127},
         std::nullopt,
         four,
         std::vector<std::string>{"u8[0]", "u16le[0]", "u16le[0] & 0x7fff", "u8[1] * 60 + u8[0]"},
         "note k above 255",
         std::nullopt},
        {"a field no higher than one byte shows: alike, but nothing to decide",
         {{111, 0}, {118, 0}, {127, 0}},
         {111, 118, 127},
         small,
         four,
         std::nullopt},
        {"the second byte moves once, far from the notes: two bytes first, and it shows the range",
         {{111, 0}, {118, 0}, {127, 0}, {44, 1}},
         {111, 118, 127},
         power,
         {"u16le[0] & 0x7fff"},
         std::nullopt},
        {"scaled alike: a note above what the byte shows at that scale",
         {{111, 0}, {118, 0}, {127, 0}},
         {11.1, 11.8, 12.7},
         speed,
         {"u16le[0] / 10", "(u16le[0] & 0x7fff) / 10", "(u8[1] * 60 + u8[0]) / 10"},
         std::vector<std::string>{"u8[0] / 10", "u16le[0] / 10", "(u16le[0] & 0x7fff) / 10",
                                  "(u8[1] * 60 + u8[0]) / 10"},
         "note k above 25.5 km/h",
         "u16le[0] / 10"},
        {"the same value in two bytes: alike, and no note could tell them apart",
         {{111, 9, 111}, {118, 3, 118}, {127, 5, 127}},
         {111, 118, 127},
         power,
         {"u8[2]"},
         std::nullopt},
    };
    for (const auto& c : cases) {
        Stream s;
        // Frames are a second apart, but a fourth frame moves 60 s later, past the reach of notes
        // at 0, 1000 and 2000.
        for (std::size_t k = 0; k < c.payloads.size(); ++k) s.add(k * 1000 + (k == 3 ? 60000 : 0), c.payloads[k]);
        std::vector<NotedValue> noted;
        for (std::size_t k = 0; k < c.noted.size(); ++k) noted.push_back({k * 1000, c.noted[k]});
        std::map<std::string, FieldFacts> facts;
        if (c.facts) facts["k"] = *c.facts;
        const auto reply = run(s, {{"k", noted}}, facts);
        const KeyAnswer& a = reply.fields.at("k");
        ASSERT_FALSE(a.candidates.empty()) << c.what;
        EXPECT_EQ(a.candidates[0].same_as, c.best_same_as) << c.what;
        // Each of the best's alike names the best among its own.
        for (const Candidate& other : a.candidates) {
            if (std::ranges::find(c.best_same_as, other.expr) == c.best_same_as.end()) continue;
            ASSERT_FALSE(other.same_as.empty()) << c.what << ": " << other.expr;
            EXPECT_EQ(other.same_as.front(), a.candidates[0].expr) << c.what << ": " << other.expr;
        }
        // undecided must be present exactly when the case expects readings to tell apart.
        ASSERT_EQ(a.undecided.has_value(), c.readings.has_value()) << c.what;
        if (!a.undecided) continue;
        EXPECT_EQ(a.undecided->readings, *c.readings) << c.what;
        EXPECT_EQ(a.undecided->tell_apart, c.tell_apart) << c.what;
        EXPECT_EQ(a.undecided->primary, c.primary) << c.what;
    }
}

TEST(SolveSame, RenderedAsTheAnswerMembers) {
    Stream s;
    s.add(0, {111, 0}).add(1000, {127, 0});
    const auto reply = run(s, {{"power", {{0, 111}, {1000, 127}}}}, {{"power", FieldFacts{true, 0, 0, 0, 3000, "W"}}});
    const json::Value answer = solve_reply_json(reply);
    const json::Value& power = *answer.as_object().find("fields")->as_object().find("power");
    // above is written as a double (255.0). primary is the reading that can reach the field's
    // range of 3000 W, and unit comes from the facts.
    EXPECT_EQ(json::to_text(*power.as_object().find("undecided")),
              R"({"above":255.0,"primary":"u16le[0]","readings":["u8[0]","u16le[0]","u16le[0] & 0x7fff",)"
              R"("u8[1] * 60 + u8[0]"],"tell_apart":"note power above 255 W","unit":"W"})");
    const json::Value& best = power.as_object().find("candidates")->as_array().at(0);
    EXPECT_EQ(json::to_text(*best.as_object().find("same_as")),
              R"(["u16le[0]","u16le[0] & 0x7fff","u8[1] * 60 + u8[0]"])");
}

TEST(SolveLines, RefusesWhenNoNoteHasValues) {
    Stream s;
    s.add(0, {1});
    const auto frames = s.view();
    const std::vector<capture::Line> lines = {capture::Header{}, capture::Note{5, "hello", {}}};
    // Without any noted value there is nothing to match. solve_lines then returns an error message
    // instead of a reply, even though the stream has a frame.
    const auto reply = solve_lines("s", frames, lines, nullptr);
    ASSERT_FALSE(reply.has_value());
    EXPECT_EQ(reply.error(),
              "There are no notes with values yet. While recording, type what the device's display shows, for "
              "example power=150 cadence=82.");
}

TEST(SolveLines, FieldFactsFromTheRegistryOrNone) {
    registry::Registry reg;
    // Only "power" is a registry field; "ghost" has a tolerance entry but no field, so it stays an
    // unknown key.
    reg.bundle.fields.push_back(movra::test::field("power", core::FieldType::Int, 0, 0, 100));
    reg.tolerances["power"] = registry::Tolerance{1, 0};
    reg.tolerances["ghost"] = registry::Tolerance{4, 0};  // a tolerance without a field

    Stream s;
    s.add(0, {152}).add(100, {152});
    const auto frames = s.view();
    const std::vector<capture::Line> lines = {capture::Note{0, "", {{"power", 150}, {"ghost", 150}}}};

    // With the registry, power's abs 1 tolerance leaves 152 two off 150 and unfitted, while power
    // still counts as a known field.
    const auto with = solve_lines("s", frames, lines, &reg);
    ASSERT_TRUE(with.has_value());
    // abs 1 does not reach 152.
    EXPECT_TRUE(with->fields.at("power").known_field);
    EXPECT_TRUE(with->fields.at("power").candidates.empty());
    EXPECT_FALSE(with->fields.at("ghost").known_field);
    EXPECT_EQ(exprs(with->fields.at("ghost")).at(0), "u8[0]");

    // Without a registry, power falls back to the default 2 %, which allows 3 around 150, so 152
    // fits.
    const auto without = solve_lines("s", frames, lines, nullptr);
    ASSERT_TRUE(without.has_value());
    EXPECT_FALSE(without->fields.at("power").known_field);
    EXPECT_EQ(exprs(without->fields.at("power")).at(0), "u8[0]");  // the default 2 % reaches it
}

}  // namespace
}  // namespace movra::studio
