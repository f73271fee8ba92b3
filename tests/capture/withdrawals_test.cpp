#include "capture/withdrawals.hpp"

#include <gtest/gtest.h>

#include "capture/read.hpp"

namespace movra::capture {
namespace {

Note note(std::uint64_t t, std::string text, std::map<std::string, double> values = {}) {
    Note n;
    n.t = t;
    n.text = std::move(text);
    n.values = std::move(values);
    return n;
}

// The texts of the notes a reader of notes gets.
std::vector<std::string> read_texts(const std::vector<Line>& lines) {
    std::vector<std::string> out;
    for (const Line& line : without_withdrawn(lines))
        if (const auto* n = std::get_if<Note>(&line)) out.push_back(n->text);
    return out;
}

TEST(Withdrawals, TheLatestMarkOfANoteDecides) {
    const Note typo = note(76000, "power=999", {{"power", 999}});
    const Note good = note(80000, "power=150", {{"power", 150}});
    const Note twin = note(76000, "cadence=80", {{"cadence", 80}});
    struct Case {
        const char* what;
        std::vector<Line> lines;
        std::vector<std::string> read;
    };
    const std::vector<Case> cases = {
        {"no marks: as before", {typo, good, twin}, {"power=999", "power=150", "cadence=80"}},
        {"withdrawn", {typo, good, twin, withdrawal_of(typo, 90000)}, {"power=150", "cadence=80"}},
        {"withdrawn then restored", {typo, withdrawal_of(typo, 90000), restoral_of(typo, 91000)}, {"power=999"}},
        {"restored then withdrawn again",
         {typo, withdrawal_of(typo, 90000), restoral_of(typo, 91000), withdrawal_of(typo, 92000)},
         {}},
        // a note of the same time but another text is another note
        {"same time, other text", {typo, twin, withdrawal_of(twin, 90000)}, {"power=999"}},
        // a mark whose text lacks its tag names nothing; it is still no note of its own
        {"a mark without its tag", {typo, [&] {
             Note odd = withdrawal_of(typo, 90000);
             odd.text = "power=999";
             return Line(odd);
         }()},
         {"power=999"}},
        // a restore of a note never withdrawn changes nothing
        {"restore alone", {typo, restoral_of(typo, 90000)}, {"power=999"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(read_texts(c.lines), c.read) << c.what;
        // Told the notes alone, the same notes are withdrawn.
        std::vector<const Note*> notes;
        for (const Line& line : c.lines)
            if (const auto* n = std::get_if<Note>(&line)) notes.push_back(n);
        const Withdrawals of_lines{std::span<const Line>(c.lines)};
        const Withdrawals of_notes{std::span<const Note* const>(notes)};
        for (const Note* n : notes)
            EXPECT_EQ(of_notes.withdrawn(*n), of_lines.withdrawn(*n)) << c.what << ": " << n->text;
    }
}

TEST(Withdrawals, ASkippedNoteIsTheWithdrawnOneAndEveryMark) {
    const Note typo = note(76000, "power=999", {{"power", 999}});
    const std::vector<Line> lines = {typo, withdrawal_of(typo, 90000)};
    const Withdrawals w(lines);
    EXPECT_TRUE(w.withdrawn(typo));
    EXPECT_TRUE(w.skips(typo));
    EXPECT_FALSE(w.withdrawn(std::get<Note>(lines[1])));
    EXPECT_TRUE(w.skips(std::get<Note>(lines[1])));
    EXPECT_FALSE(w.skips(note(76000, "power=99")));
}

// The mark's line: a note with the tag and the note's text, and its target's time in a member
// that a reader of another version passes over, reading it as a note without values.
TEST(Withdrawals, TheMarkLineReadsBackAndAsAPlainNoteWithoutItsMember) {
    const Note typo = note(76000, "power=999", {{"power", 999}});
    std::string text;
    line_to_json_vec(text, withdrawal_of(typo, 90000));
    EXPECT_EQ(text, R"({"type":"note","t":90000,"text":"WITHDRAWN: power=999","withdraws":76000})" "\n");
    text.pop_back();
    auto back = parse_line(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(std::get<Note>(*back), withdrawal_of(typo, 90000));
    auto full = parse_line_full(text);
    ASSERT_TRUE(full) << full.error().text();
    EXPECT_EQ(std::get<Note>(*full), withdrawal_of(typo, 90000));

    std::string restore;
    line_to_json_vec(restore, restoral_of(typo, 91000));
    EXPECT_EQ(restore, R"({"type":"note","t":91000,"text":"RESTORED: power=999","restores":76000})" "\n");

    // what a reader without the member gets: the same line with the member passed over
    auto plain = parse_line(R"({"type":"note","t":90000,"text":"WITHDRAWN: power=999","later":76000})");
    ASSERT_TRUE(plain);
    EXPECT_EQ(std::get<Note>(*plain), note(90000, "WITHDRAWN: power=999"));
}

}  // namespace
}  // namespace movra::capture

namespace movra::capture {
namespace {

// Only a note has the members: on another line they are passed over, as before they existed, and a
// note written as an array keeps its three members.
TEST(Withdrawals, TheMembersBelongToNotesAlone) {
    auto packet = parse_line(R"({"type":"packet","t":1,"kind":"adv","withdraws":3,"restores":"x"})");
    ASSERT_TRUE(packet) << packet.error().text();
    EXPECT_EQ(std::get<Packet>(*packet).t, 1u);
    EXPECT_FALSE(parse_line(R"(["note",5,"x",{},1])"));
    auto bad = parse_line(R"({"type":"note","t":5,"text":"x","withdraws":-1})");
    EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace movra::capture
