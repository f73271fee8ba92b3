/*
 * Checks compile_writes, which turns a write group's hex frame strings into byte frames and
 * appends a message to a caller's problem list for each string that does not read as hex bytes,
 * plus one for a poll group whose every_ms is zero. The service, characteristic, response flag and
 * interval pass through unchanged. A table drives most cases, and a last test shows that an absent
 * group yields no write and no problem.
 */
#include "registry/writes.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using movra::core::Frame;
using movra::core::Write;
using movra::registry::compile_writes;
using movra::registry::WritesSrc;

// Every case shares service 1826, characteristic 2ad2 and a write with response, so only the
// frames and every_ms vary; every_ms defaults to 0, which the poll cases rely on to draw the
// missing-interval problem.
WritesSrc group(std::vector<std::string> frames, std::uint64_t every_ms = 0) {
    return WritesSrc{"1826", "2ad2", std::move(frames), true, every_ms};
}

// group_name is turned into a WriteGroup by from_word below; frames and problems hold only what
// this one call should give and add.
struct WriteCase {
    std::string group_name;
    WritesSrc src;
    std::vector<Frame> frames;
    std::vector<std::string> problems;
};

TEST(CompileWrites, TableOfGroups) {
    // White space of any kind between digits is dropped, so "0 1 0 2 0 a" reads as 01 02 0A, while
    // a 0x prefix, an odd digit count such as "123", or a string with no digits at all is refused;
    // a refused string is skipped and later good ones still compile.
    const std::vector<WriteCase> cases = {
        {"start", group({"01 02 0A"}), {{1, 2, 10}}, {}},
        {"start", group({"0 1 0 2 0 a"}), {{1, 2, 10}}, {}},
        {"start", group({"ff\tFE\n"}), {{0xff, 0xfe}}, {}},
        // A no-break space and an ideographic space count as white space too.
        {"start", group({"01\u00a002\u300003"}), {{1, 2, 3}}, {}},
        {"start", group({"0x01"}), {}, {"t.yaml: start: '0x01' is not hex bytes"}},
        {"start", group({"123"}), {}, {"t.yaml: start: '123' is not hex bytes"}},
        {"start", group({"0g"}), {}, {"t.yaml: start: '0g' is not hex bytes"}},
        {"start", group({""}), {}, {"t.yaml: start: '' is not hex bytes"}},
        {"start", group({" \t "}), {}, {"t.yaml: start: ' \t ' is not hex bytes"}},
        // Full-width digits are white-space free but not ASCII hex.
        {"start", group({"\uff10\uff11"}), {}, {"t.yaml: start: '\uff10\uff11' is not hex bytes"}},
        {"start", group({"zz", "0102"}), {{1, 2}}, {"t.yaml: start: 'zz' is not hex bytes"}},
        {"start", group({"01"}, 0), {{1}}, {}},
        {"poll", group({"01"}, 0), {{1}}, {"t.yaml: poll needs every_ms"}},
        {"poll", group({"x", "02"}, 0), {{2}}, {"t.yaml: poll: 'x' is not hex bytes", "t.yaml: poll needs every_ms"}},
        // Too short an interval is for the decoding core to refuse, not this step.
        {"poll", group({"01"}, 100), {{1}}, {}},
    };
    for (const WriteCase& c : cases) {
        // Labels a failing case by group and first frame string, guarding against a case with no
        // frames.
        SCOPED_TRACE(c.group_name + " " + (c.src.frames.empty() ? "" : c.src.frames[0]));
        // Seeding the list shows that compile_writes appends to it and never clears what was
        // already there.
        std::vector<std::string> problems = {"earlier problem"};
        // The dereference assumes every group_name in the table is a word from_word knows.
        auto write = compile_writes("t.yaml", *movra::core::from_word<movra::core::WriteGroup>(c.group_name), c.src, problems);
        // A group whose strings are all refused still yields a write, just with no frames.
        ASSERT_TRUE(write.has_value());
        EXPECT_EQ(write->frames, c.frames);
        EXPECT_EQ(write->service, "1826");
        EXPECT_EQ(write->characteristic, "2ad2");
        EXPECT_TRUE(write->with_response);
        EXPECT_EQ(write->every_ms, c.src.every_ms);
        std::vector<std::string> expected = {"earlier problem"};
        expected.insert(expected.end(), c.problems.begin(), c.problems.end());
        EXPECT_EQ(problems, expected);
    }
}

// With no group at all nothing is compiled and nothing is reported, even for Poll, which otherwise
// needs every_ms.
TEST(CompileWrites, NoGroupGivesNothing) {
    std::vector<std::string> problems;
    EXPECT_FALSE(compile_writes("t.yaml", movra::core::WriteGroup::Poll, std::nullopt, problems).has_value());
    EXPECT_TRUE(problems.empty());
}

}  // namespace
