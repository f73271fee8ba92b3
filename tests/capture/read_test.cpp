/*
 * Tests reading captures. parse_line turns one text line into a Line or an error whose wording is
 * fixed. The error carries a reader position for syntax and tag problems and none for member
 * problems. read_capture, read_capture_text, read_recording and stream_capture read whole files of
 * such lines. They need a header first, skip blank lines and refuse over-long lines, non-regular
 * files and invalid UTF-8. Each error starts with the display path and usually the line number.
 * Some tests measure allocations to show that memory use does not grow with unknown members or
 * long lines. The ReadCapture fixture writes its files into a temporary directory it owns.
 */
#include "capture/read.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <optional>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/files.hpp"
#include "support/alloc_meter.hpp"
#include "support/temp_dir.hpp"
#include "os/file.hpp"

namespace movra::capture {
namespace {

namespace fs = std::filesystem;

// Turns a parse result into "ok" or its error text, so whole cases compare as strings.
std::string outcome(std::string_view text) {
    auto line = parse_line(text);
    return line ? "ok" : line.error().text();
}

// A whole note line without its closing brace, 31 bytes long, so cases can end it in different
// ways.
const std::string READ_NOTE = R"({"type":"note","t":5,"text":"x")";

// The line's own object or array and its tag: messages with the reader's position.
TEST(ParseLine, TagAndSyntaxMessagesCarryPositions) {
    struct Case {
        std::string text;
        std::string message;
    };
    // Columns count from 1 and name the byte where the error was found, with 0 for empty input.
    // With READ_NOTE at 31 bytes, "} x" puts the x at column 34. Arrays are read as lines too,
    // with the tag as their first element, which is why "[]" lacks `type` and "[5]" has a bad tag.
    // A leading byte order mark is not skipped.
    const Case cases[] = {
        {"", "EOF while parsing a value at line 1 column 0"},
        {"5", "invalid type: integer `5`, expected internally tagged enum Line at line 1 column 1"},
        {"\"x\"", "invalid type: string \"x\", expected internally tagged enum Line at line 1 column 3"},
        {" null", "invalid type: null, expected internally tagged enum Line at line 1 column 5"},
        {"{}", "missing field `type` at line 1 column 2"},
        {R"({"t":5, "text":"x" })", "missing field `type` at line 1 column 20"},
        {"[]", "missing field `type` at line 1 column 2"},
        {R"({"type":"note","type":"note"})", "duplicate field `type` at line 1 column 21"},
        {R"({"type":"note","type" :"note"})", "duplicate field `type` at line 1 column 22"},
        {R"({"type":"nope","t":5})",
         "unknown variant `nope`, expected one of `header`, `packet`, `note`, `confirm` at line 1 column 14"},
        {R"({"type":5})", "invalid type: integer `5`, expected variant identifier at line 1 column 9"},
        {R"({"type":{"note":null}})", "invalid type: map, expected variant identifier at line 1 column 8"},
        {R"({"type":nul})", "expected ident at line 1 column 12"},
        {"[5]", "invalid type: integer `5`, expected variant identifier at line 1 column 2"},
        {R"(["nope"])",
         "unknown variant `nope`, expected one of `header`, `packet`, `note`, `confirm` at line 1 column 7"},
        {READ_NOTE + "} x", "trailing characters at line 1 column 34"},
        {READ_NOTE + "}}", "trailing characters at line 1 column 33"},
        {READ_NOTE, "EOF while parsing an object at line 1 column 31"},
        {READ_NOTE + ",}", "trailing comma at line 1 column 33"},
        {R"({"type":"note","t":5,"text":"x","z":[1,]})", "trailing comma at line 1 column 40"},
        {R"({"type":"note" "t":5})", "expected `,` or `}` at line 1 column 16"},
        {R"({"type" "note"})", "expected `:` at line 1 column 9"},
        {R"({type:"note"})", "key must be a string at line 1 column 2"},
        {R"({"type":"note","t":01})", "invalid number at line 1 column 21"},
        {R"({"type":"note","t":1e999})", "number out of range at line 1 column 24"},
        {R"({"type":"note","t":5,"text":"\q"})", "invalid escape at line 1 column 31"},
        {R"({"type":"note","t":5,"text":"\uDC00"})", "lone leading surrogate in hex escape at line 1 column 35"},
        {R"({"type":"note","t":5,"text":"\uD800x"})", "unexpected end of hex escape at line 1 column 36"},
        {"{\"type\":\"note\",\"t\":5,\"text\":\"a\x01\"}",
         "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 31"},
        {R"({"type":"note","t":5,"text":"x)", "EOF while parsing a string at line 1 column 30"},
        {R"({"type":"note","t":5,"text":"x","z":[1)", "EOF while parsing a list at line 1 column 38"},
        {R"({"type":"note","t":5,"text":"x","z":tru)", "EOF while parsing a value at line 1 column 39"},
        {R"({"type":"note","t":5,"text":"x","z":[1 2]})", "expected `,` or `]` at line 1 column 40"},
        {R"({"type":"note","t":5,"text":"x","z":x})", "expected value at line 1 column 37"},
        {"\xEF\xBB\xBF" + READ_NOTE + "}", "expected value at line 1 column 1"},
    };
    // A failed parse gives its error text here, so an unexpected success shows as "ok".
    for (const auto& c : cases) EXPECT_EQ(outcome(c.text), c.message) << c.text;
}

// The variant's members: messages without positions.
TEST(ParseLine, MemberMessagesCarryNoPosition) {
    struct Case {
        std::string text;
        std::string message;
    };
    // A confirm missing shown and ok, completed differently by each case.
    const std::string confirm = R"({"type":"confirm","t":1,"source_id":"s","field":"f",)";
    const std::string packet = R"({"type":"packet","t":1,)";
    // A header missing version and device, completed differently by each case.
    const std::string header =
        R"({"type":"header","format":"movra-capture","tool":"t","host":"h","started":"s",)";
    const Case cases[] = {
        {R"({"type":"note","t":5.0,"text":"x"})", "invalid type: floating point `5.0`, expected u64"},
        {R"({"type":"note","t":-5,"text":"x"})", "invalid value: integer `-5`, expected u64"},
        {R"({"type":"note","t":null,"text":"x"})", "invalid type: null, expected u64"},
        {R"({"type":"note","text":"x"})", "missing field `t`"},
        {R"({"type":"note","t":1,"t":2,"text":"x"})", "duplicate field `t`"},
        {R"({"type":"note","t":1,"text":5})", "invalid type: integer `5`, expected a string"},
        {R"({"type":"note","t":5,"text":"x","values":{"a":null}})", "invalid type: null, expected f64"},
        {R"({"type":"note","t":5,"text":"x","values":null})", "invalid type: null, expected a map"},
        {R"({"type":"note","t":5,"text":"x","values":[]})", "invalid type: sequence, expected a map"},
        {confirm + R"("shown":null,"ok":true})", "invalid type: null, expected f64"},
        {confirm + R"("shown":1,"ok":"yes"})", "invalid type: string \"yes\", expected a boolean"},
        {confirm + R"("shown":1})", "missing field `ok`"},
        {confirm + R"("shown":1,"console":"2","ok":true})", "invalid type: string \"2\", expected f64"},
        {packet + R"("kind":"nope"})", "unknown variant `nope`, expected one of `adv`, `notify`, `read`, `write`"},
        {packet + R"("kind":5})", "invalid type: integer `5`, expected string or map"},
        {packet + R"("kind":{}})", "invalid value: map, expected map with a single key"},
        {packet + R"("kind":{"adv":null,"read":null}})", "invalid value: map, expected map with a single key"},
        {packet + R"("kind":{"adv":1}})", "invalid type: integer `1`, expected unit"},
        {packet + R"("kind":"adv","rssi":40000})", "invalid value: integer `40000`, expected i16"},
        {packet + R"("kind":"adv","rssi":-32769})", "invalid value: integer `-32769`, expected i16"},
        {packet + R"("kind":"adv","service_data":{"180d":1}})", "invalid type: integer `1`, expected a string"},
        {packet + R"("kind":"adv","service_data":null})", "invalid type: null, expected a map"},
        {packet + R"("kind":"adv","name":5})", "invalid type: integer `5`, expected a string"},
        {packet + R"("data":"00"})", "missing field `kind`"},
        {header + R"("version":1})", "missing field `device`"},
        {header + R"("version":-1,"device":{}})", "invalid value: integer `-1`, expected u32"},
        {header + R"("version":4294967296,"device":{}})", "invalid value: integer `4294967296`, expected u32"},
        {header + R"("version":1,"device":5})", "invalid type: integer `5`, expected struct DeviceInfo"},
        {header + R"("version":1,"device":{"services":null}})", "invalid type: null, expected a sequence"},
        {header + R"("version":1,"device":{"name":1}})", "invalid type: integer `1`, expected a string"},
        {header + R"("version":1,"device":{"name":"a","name":"b"}})", "duplicate field `name`"},
        {header + R"("version":1,"device":["X",null,["1826"],1]})", "invalid length 4, expected 3 elements in sequence"},
        {header + R"("version":1,"device":{},"gatt":null})", "invalid type: null, expected a sequence"},
        {header + R"("version":1,"device":{},"gatt":[5]})", "invalid type: integer `5`, expected struct GattService"},
        {header + R"("version":1,"device":{},"gatt":[{"uuid":"1826"}]})", "missing field `characteristics`"},
        {header + R"("version":1,"device":{},"gatt":[["1826",[["2ad2"]]]]})",
         "invalid length 1, expected struct GattCharacteristic with 2 elements"},
        {header + R"("version":1,"device":{},"gatt":[["1826",[5]]]})",
         "invalid type: integer `5`, expected struct GattCharacteristic"},
        {R"(["note",5])", "invalid length 1, expected struct variant Line::Note with 3 elements"},
        {R"(["note",5,"x",{},1])", "invalid length 4, expected 3 elements in sequence"},
        {R"(["packet",5])", "invalid length 1, expected struct variant Line::Packet with 8 elements"},
        {R"(["header","movra-capture",1,"t","h","s"])",
         "invalid length 5, expected struct variant Line::Header with 7 elements"},
        {R"(["confirm",1,"s","f",2.0])", "invalid length 4, expected struct variant Line::Confirm with 6 elements"},
        // The members are read only after the object: a broken member wins over text after it.
        {R"({"type":"note","t":5.0,"text":"x"} x)", "invalid type: floating point `5.0`, expected u64"},
    };
    for (const auto& c : cases) {
        auto line = parse_line(c.text);
        ASSERT_FALSE(line) << c.text;
        EXPECT_EQ(line.error().text(), c.message) << c.text;
        // Problems inside members carry no position, unlike the syntax and tag errors above.
        EXPECT_FALSE(line.error().position) << c.text;
    }
}

TEST(ParseLine, LenientAboutOrderUnknownAndOptionalMembers) {
    // Members may come in any order. Unknown keys such as "T" and "Type" are skipped even though
    // they differ from known keys only in case. A key repeated inside values is not an error: the
    // later 2.5 wins.
    auto note = parse_line(R"({"t":5,"type":"note","text":"x","T":[1,{"a":null}],"Type":"x","values":{"a":1,"a":2.5}})");
    ASSERT_TRUE(note) << note.error().text();
    EXPECT_EQ(*note, Line(Note{5, "x", {{"a", 2.5}}}));

    // The integer 150 is read as the double 150.0, and a null console means no console.
    auto confirm = parse_line(
        R"({"type":"confirm","t":1,"source_id":"s","field":"f","shown":150,"console":null,"ok":true})");
    ASSERT_TRUE(confirm) << confirm.error().text();
    EXPECT_EQ(*confirm, Line(Confirm{1, "s", "f", 150.0, {}, true}));

    // A carriage return counts as whitespace between members. The kind may also be written as a
    // map with a single key and a null value, and null name and rssi are read as absent.
    auto packet = parse_line(
        "{\"type\":\"packet\",\r\"t\":1,\"kind\":{\"read\":null},\"name\":null,\"rssi\":null,\"chr\":\"2a19\"}");
    ASSERT_TRUE(packet) << packet.error().text();
    EXPECT_EQ(*packet, Line(Packet{1, PacketKind::Read, {}, {}, {}, {}, "2a19", {}}));

    // The array form of a header maps elements to members by position. parse_line accepts version
    // 2 because the version is checked only when a capture is read.
    auto header = parse_line(
        R"(["header","movra-capture",2,"t","h","s",["X",null,["1826"]],[["1826",[["2ad2",["notify"]]]]]])");
    ASSERT_TRUE(header) << header.error().text();
    EXPECT_EQ(*header, Line(Header{"movra-capture", 2, "t", "h", "s", DeviceInfo{"X", {}, {"1826"}},
                                   {GattService{"1826", {GattCharacteristic{"2ad2", {"notify"}}}}}}));

    // Escapes in the tag's key and value are decoded before they are matched.
    auto escaped_tag = parse_line(R"({"typ\u0065":"not\u0065","t":5,"text":"x"})");
    ASSERT_TRUE(escaped_tag) << escaped_tag.error().text();
    EXPECT_EQ(*escaped_tag, Line(Note{5, "x", {}}));

    // An array may stop early, leaving the trailing optional members absent.
    auto short_array = parse_line(R"(["packet",5,"adv"])");
    ASSERT_TRUE(short_array) << short_array.error().text();
    EXPECT_EQ(*short_array, Line(Packet{5, PacketKind::Adv, {}, {}, {}, {}, {}, {}}));
}

// A member no line has is checked but not kept: however large it is, reading the line costs about
// the same memory.
TEST(ParseLine, UnknownMembersCostNoMemory) {
    // Builds a note whose unknown member "junk" is an array of the given number of empty objects,
    // placed before text and values.
    const auto line = [](std::size_t objects) {
        std::string junk;
        for (std::size_t i = 0; i < objects; ++i) junk += i ? ",{}" : "{}";
        return R"({"type":"note","t":5,"junk":[)" + junk + R"(],"text":"x","values":{"a":1}})";
    };
    (void)parse_line_full(line(1));  // the readers of the line kinds are made once, on first use
    std::size_t bytes[2] = {};
    // The same note is parsed with 10000 and then with 40000 junk objects. Equal, small allocation
    // totals in both rounds show that skipped members are never stored.
    for (std::size_t round = 0; round < 2; ++round) {
        const std::string text = line(round == 0 ? 10000 : 40000);
        test::AllocMeter meter;
        auto note = parse_line_full(text);
        bytes[round] = meter.taken().bytes;
        ASSERT_TRUE(note) << note.error().text();
        EXPECT_EQ(*note, Line(Note{5, "x", {{"a", 1.0}}}));
    }
    EXPECT_LT(bytes[0], 4096u);
    EXPECT_EQ(bytes[1], bytes[0]);
}

TEST(ParseLine, NestingLimitCountsTheLineItself) {
    // Builds READ_NOTE followed by a member z holding the given number of nested arrays.
    auto nested = [](int arrays) {
        return READ_NOTE + ",\"z\":" + std::string(static_cast<std::size_t>(arrays), '[') +
               std::string(static_cast<std::size_t>(arrays), ']') + "}";
    };
    // The line's own object counts as one level, so 126 arrays nest to depth 127 and pass, and 127
    // arrays fail.
    EXPECT_EQ(outcome(nested(126)), "ok");
    // The error names the 127th opening bracket: 31 bytes of READ_NOTE, 5 for ,"z": and then 127
    // brackets put it at column 163.
    EXPECT_EQ(outcome(nested(127)),
              "recursion limit exceeded at line 1 column " + std::to_string(READ_NOTE.size() + 5 + 127));
}

// Every prefix and many one-byte changes of real lines give a line or a message.
TEST(ParseLine, NeverCrashes) {
    auto text = os::read_file(fs::path(MOVRA_FIXTURES) / "capture" / "trainer.capture.jsonl");
    ASSERT_TRUE(text);
    // Bytes that change JSON structure, numbers and literals, plus a control character and a UTF-8
    // lead byte with nothing after it.
    const char replacements[] = {'"', '\\', '{', '}', '[', ']', ',', ':', '0', '-', 'e', ' ', 'n', '\x01', '\xC3'};
    std::size_t lines = 0, errors = 0;
    auto check = [&](const std::string& line) {
        auto r = parse_line(line);
        if (r) {
            ++lines;
        } else {
            ++errors;
            // Every refusal must carry a message; an empty one would fail here.
            ASSERT_FALSE(r.error().message.empty()) << line;
        }
    };
    std::string_view rest = *text;
    while (!rest.empty()) {
        std::string line(rest.substr(0, rest.find('\n')));
        // The last line may have no newline, where find gives npos and line holds the rest; min
        // keeps the removal within the view.
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        // Every prefix, from the empty string to the whole line.
        for (std::size_t n = 0; n <= line.size(); ++n) check(line.substr(0, n));
        for (std::size_t i = 0; i < line.size(); ++i) {
            for (char r : replacements) {
                std::string changed = line;
                changed[i] = r;
                check(changed);
            }
        }
    }
    // Both counts must be large, so the loops really reached both the success and the error path.
    EXPECT_GT(lines, 100u);
    EXPECT_GT(errors, 1000u);
}

class ReadCapture : public ::testing::Test {
protected:
    // Writes the bytes to a file in the fixture's directory and returns its path; a failed write
    // is recorded but not fatal.
    fs::path write(const std::string& name, const std::string& bytes) {
        fs::path p = dir_ / name;
        EXPECT_TRUE(movra::test::write_file(p, bytes));
        return p;
    }
    // Reads the bytes as a capture and returns "ok" or the error without its "path: " prefix,
    // after checking that the prefix is there.
    std::string failure(const std::string& bytes) {
        fs::path p = write("x.capture.jsonl", bytes);
        auto r = read_capture(p);
        if (r) return "ok";
        std::string prefix = os::display_path(p) + ": ";
        EXPECT_TRUE(r.error().starts_with(prefix)) << r.error();
        return r.error().substr(prefix.size());
    }

    // temp is declared before dir_, so it is built first and dir_ refers to its live root.
    const test::TempDir temp{"movra-capture-test"};
    const fs::path& dir_ = temp.root();
};

// A version 1 header whose device has only a name; the missing company id and services read as
// empty.
const std::string HEADER =
    R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
    R"("started":"2025-03-07T14:05:09Z","device":{"name":"Trainer X1"}})";
const std::string PACKET = R"({"type":"packet","t":1520,"kind":"notify","chr":"2ad2","data":"4402a0001e00"})";

TEST_F(ReadCapture, SkipsBlankLinesAndLineEndings) {
    // Lines holding only spaces, tabs, carriage returns or non-ASCII Unicode whitespace count as
    // blank and are skipped. The last line ends without a newline and is still read.
    fs::path p = write("a.capture.jsonl",
                       "\n \t\r\n" + HEADER + "\r\n\xE3\x80\x80\xC2\xA0\n" + PACKET + "\n\r\n" + READ_NOTE + "}");
    auto lines = read_capture(p);
    ASSERT_TRUE(lines) << lines.error();
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ(std::get<Header>((*lines)[0]).device.name, "Trainer X1");
    EXPECT_EQ(std::get<Packet>((*lines)[1]).data, "4402a0001e00");
    EXPECT_EQ(std::get<Note>((*lines)[2]).text, "x");
}

TEST_F(ReadCapture, Failures) {
    struct Case {
        std::string bytes;
        std::string message;
    };
    const Case cases[] = {
        {"", "the first line is not a capture header"},
        {"\n  \n\t\r\n", "the first line is not a capture header"},
        {PACKET + "\n" + HEADER + "\n", "the first line is not a capture header"},
        {PACKET + "\n" + PACKET + "\n{\n" + HEADER, "line 3: EOF while parsing an object at line 1 column 1"},
        {"\n\n" + HEADER + "\n\n{\"type\":\"nope\"}\n",
         "line 5: unknown variant `nope`, expected one of `header`, `packet`, `note`, `confirm` at line 1 column 14"},
        {HEADER + "\n" + R"({"type":"note","t":5.0,"text":"x"})", "line 2: invalid type: floating point `5.0`, expected u64"},
        {HEADER + "\n" + PACKET + " x\r\n",
         "line 2: trailing characters at line 1 column " + std::to_string(PACKET.size() + 2)},
        {HEADER + "\n\xFF\n", "stream did not contain valid UTF-8"},
        {"\xEF\xBB\xBF" + HEADER + "\n", "line 1: expected value at line 1 column 1"},
        {R"({"type":"header","format":"movra-capture","version":2,"tool":"t","host":"h","started":"s","device":{}})",
         "not a capture this tool reads (movra-capture version 2)"},
        {R"({"type":"header","format":"other","version":1,"tool":"t","host":"h","started":"s","device":{}})",
         "not a capture this tool reads (other version 1)"},
    };
    for (const auto& c : cases) EXPECT_EQ(failure(c.bytes), c.message) << c.bytes;
}

// A writer killed inside a line's write leaves that line cut, with no line ending. Only a recording
// of the captures folder is read without it (and says so); anywhere else it is refused as any line
// that does not read. A last line that reads whole is kept by both, and anything else wrong with a
// last line is refused by both.
TEST_F(ReadCapture, ALastLineCutWhileWrittenIsLeftOutOfARecordingOnly) {
    // Half of PACKET, which ends inside the "notify" string.
    const std::string cut = PACKET.substr(0, PACKET.size() / 2);
    // The substr below drops the final byte of this note's last multi-byte character, leaving an
    // incomplete sequence.
    const std::string note = R"({"type":"note","t":9,"text":"caf\u00e9 Ã©)";
    const std::string cut_message = "line 3: EOF while parsing a string at line 1 column " + std::to_string(cut.size());
    struct Case {
        std::string bytes;
        std::size_t recording_lines;  // 0: refused with `message` there too
        std::string message;          // of read_capture, "ok" when it reads
    };
    // Cases 1 to 4 end in a last line without a newline. A cut line, or one ending in an
    // unfinished UTF-8 sequence, is left out of a recording but refused by read_capture, while a
    // last line that reads whole is kept. Cases 5 to 8 are refused by both readers. In them, a cut
    // line is followed by a newline, or the last line ends in 0xFF, which can never begin a UTF-8
    // sequence, or only a cut header is left, so no line remains to keep.
    const Case cases[] = {
        {HEADER + "\n" + PACKET + "\n" + cut, 2, cut_message},
        {HEADER + "\n" + PACKET + "\n" + note + "\xC3", 2, "stream did not contain valid UTF-8"},
        {HEADER + "\n" + PACKET + "\n" + note.substr(0, note.size() - 1), 2, "stream did not contain valid UTF-8"},
        {HEADER + "\n" + PACKET, 2, "ok"},
        {HEADER + "\n" + cut + "\n" + PACKET + "\n", 0, "line 2: EOF while parsing a string at line 1 column " +
                                                        std::to_string(cut.size())},
        {HEADER + "\n" + PACKET + "\n" + cut + "\n", 0, cut_message},
        {HEADER + "\n" + PACKET + "\n" + note + "\xFF", 0, "stream did not contain valid UTF-8"},
        {HEADER.substr(0, 40), 0, "line 1: EOF while parsing a string at line 1 column 40"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failure(c.bytes), c.message) << c.bytes;
        // Reading the same bytes from memory must succeed exactly when reading the file does.
        auto from_text = read_capture_text(c.bytes, dir_ / "c.capture.jsonl");
        EXPECT_EQ(from_text.has_value(), c.message == "ok") << c.bytes;
        auto recording = read_recording(write("c.capture.jsonl", c.bytes));
        if (c.recording_lines == 0) {
            EXPECT_FALSE(recording) << c.bytes;
            continue;
        }
        ASSERT_TRUE(recording) << recording.error();
        EXPECT_EQ(recording->lines.size(), c.recording_lines) << c.bytes;
        // cut_line_left_out is set only when the recording dropped a last line that read_capture
        // refused.
        EXPECT_EQ(recording->cut_line_left_out, c.message != "ok") << c.bytes;
    }
}

// A line longer than the limit is refused with its number, however it is read: in the buffer, across
// buffers, in the fast scan of notifications, as the last line, or from memory. One at the limit reads.
TEST_F(ReadCapture, ALineLongerThanTheLimitIsRefusedWithItsNumber) {
    // Builds a note exactly size bytes long, not counting the line ending, by filling the text
    // with a.
    const auto note_of = [](std::size_t size) {
        const std::string open = R"({"type":"note","t":1,"text":")";
        return open + std::string(size - open.size() - 2, 'a') + "\"}";
    };
    // Builds a notification exactly size bytes long, so the fast scan of notifications meets the
    // limit too.
    const auto notify_of = [](std::size_t size) {
        const std::string open = R"({"type":"packet","t":1520,"kind":"notify","chr":"2ad2","data":")";
        return open + std::string(size - open.size() - 2, '0') + "\"}";
    };
    struct Case {
        const char* what;
        std::size_t limit;
        std::string bytes;
        std::string message;  // "ok" when it reads
    };
    const std::size_t big = 100000;  // several buffers
    // The limit counts the line without its ending, so a line of exactly the limit followed by
    // "\r\n" reads. A line of 100000 bytes spans several buffers. A cut last line longer than the
    // limit is refused for its length, even by read_recording, instead of being left out.
    const Case cases[] = {
        {"in the buffer", 300, HEADER + "\n" + note_of(301) + "\n" + PACKET + "\n", "line 2: the line is longer than 300 bytes"},
        {"at the limit", 300, HEADER + "\n" + note_of(300) + "\r\n" + PACKET + "\n", "ok"},
        {"across buffers", big - 1, HEADER + "\n" + PACKET + "\n" + note_of(big) + "\n",
         "line 3: the line is longer than 99999 bytes"},
        {"across buffers, at the limit", big, HEADER + "\n" + PACKET + "\n" + note_of(big) + "\r\n", "ok"},
        {"a notification", 300, HEADER + "\n" + PACKET + "\n" + notify_of(302) + "\n",
         "line 3: the line is longer than 300 bytes"},
        {"the last line, cut", 300, HEADER + "\n" + std::string(400, 'x'), "line 2: the line is longer than 300 bytes"},
        {"the header", 100, HEADER + "\n", "line 1: the line is longer than 100 bytes"},
    };
    for (const Case& c : cases) {
        const ReadRules rules{.line_limit = c.limit};
        const fs::path path = write("long.capture.jsonl", c.bytes);
        const std::string prefix = os::display_path(path) + ": ";
        auto whole = read_capture(path, rules);
        auto from_text = read_capture_text(c.bytes, path, rules);
        auto recording = read_recording(path, rules);
        std::size_t streamed = 0;
        // stream_capture hands notifications to the second callback as a PacketView and other
        // lines to the first as a Line, so the counter adds both.
        auto stream = stream_capture(path, [&](Line&&) { ++streamed; }, [&](const PacketView&) { ++streamed; }, rules);
        const auto said = [&](const auto& result) { return result ? std::string("ok") : result.error(); };
        const std::string expected = c.message == "ok" ? c.message : prefix + c.message;
        // All four readers must give the same result, including the path prefix.
        for (const std::string& result : {said(whole), said(from_text), said(recording), said(stream)})
            EXPECT_EQ(result, expected) << c.what;
        if (whole) {
            // Streaming must deliver as many lines as read_capture returns.
            EXPECT_EQ(streamed, whole->size()) << c.what;
        }
    }
    // The limit the program reads with: a mebibyte.
    EXPECT_EQ(LINE_LIMIT, std::size_t{1} << 20);
}

// Reading a line far past the limit holds no more of it than the limit: a line with no end in a
// large file costs the reader its buffer and about the limit, not the line.
TEST_F(ReadCapture, ALongLineIsNotHeldPastTheLimit) {
    const std::size_t limit = 64 * 1024;
    // One line of 16 MiB with no end, read with a 64 KiB limit.
    const fs::path path = write("huge.capture.jsonl", HEADER + "\n" + std::string(16 << 20, 'x'));
    std::optional<test::Allocations> taken;
    std::expected<std::vector<Line>, std::string> read;
    {
        // The braces end the meter right after the read, so only the read's allocations are
        // counted.
        const test::AllocMeter meter;
        read = read_capture(path, ReadRules{.line_limit = limit});
        taken = meter.taken();
    }
    ASSERT_FALSE(read);
    EXPECT_THAT(read.error(), testing::EndsWith("line 2: the line is longer than 65536 bytes"));
    // The bound of about 512 KiB is far below the 16 MiB line, so the reader drops the line's
    // bytes past the limit instead of keeping them.
    EXPECT_LT(taken->bytes, 4 * limit + 256 * 1024);
}

TEST_F(ReadCapture, OnlyRegularFilesAndNoLinks) {
    // Each of these grew the reader without end or blocked it before.
    fs::path real = write("real.capture.jsonl", HEADER + "\n");
    fs::create_symlink(real, dir_ / "link.capture.jsonl");
    ASSERT_EQ(::mkfifo((dir_ / "fifo.capture.jsonl").c_str(), 0600), 0);
    // A character device, a link to a regular capture and a FIFO are all refused with the same
    // message.
    for (const fs::path& path : {fs::path("/dev/zero"), dir_ / "link.capture.jsonl", dir_ / "fifo.capture.jsonl"})
        EXPECT_EQ(read_capture(path), std::unexpected(os::display_path(path) + " is not a regular file"));
    // The file behind the link reads when named directly, so the link is refused for being a link.
    EXPECT_TRUE(read_capture(real));
}

TEST_F(ReadCapture, ATextInMemoryReadsAsItsFile) {
    // Starts with a blank line, mixes "\r\n" and "\n" endings and ends without a newline, to
    // exercise each case of the file reader.
    const std::string bytes = "\n" + HEADER + "\r\n" + PACKET + "\n\n" + READ_NOTE + "}";
    auto from_file = read_capture(write("m.capture.jsonl", bytes));
    auto from_text = read_capture_text(bytes, dir_ / "m.capture.jsonl");
    ASSERT_TRUE(from_text) << from_text.error();
    EXPECT_EQ(from_text, from_file);
    // The path only names the text in the message: no file x.capture.jsonl exists here, and the
    // refusal concerns the text.
    EXPECT_EQ(read_capture_text(PACKET, "x.capture.jsonl"),
              std::unexpected(std::string("x.capture.jsonl: the first line is not a capture header")));
}

TEST_F(ReadCapture, ALaterHeaderIsAnyLine) {
    // Only the first line must be a header; a later one is kept as an ordinary line, with no check
    // of its format or version.
    auto lines = read_capture(write("h.capture.jsonl", HEADER + "\n" + PACKET + "\n" + HEADER + "\n"));
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(lines->size(), 3u);
    EXPECT_TRUE(std::holds_alternative<Header>((*lines)[2]));
}

TEST_F(ReadCapture, LinesLongerThanTheBuffer) {
    // A "\r\n" split by the 8 KiB buffer edge, and a line several buffers long.
    std::string first = HEADER + std::string(8191 - HEADER.size() - 1, ' ') + "\r\n";
    ASSERT_EQ(first.size(), 8192u);
    std::string long_text(20000, 'a');
    auto lines = read_capture(write("long.capture.jsonl",
                                    first + R"({"type":"note","t":1,"text":")" + long_text + "\"}\r\n" + PACKET));
    ASSERT_TRUE(lines) << lines.error();
    ASSERT_EQ(lines->size(), 3u);
    EXPECT_EQ(std::get<Note>((*lines)[1]).text, long_text);
}

TEST_F(ReadCapture, FilesThatCannotBeRead) {
    fs::path missing = dir_ / "missing.capture.jsonl";
    // Open failures carry the system message and code. A directory gives "Is a directory" rather
    // than the message for non-regular files.
    EXPECT_EQ(read_capture(missing).error(), os::display_path(missing) + ": No such file or directory (os error 2)");
    EXPECT_EQ(read_capture(dir_).error(), os::display_path(dir_) + ": Is a directory (os error 21)");
}

TEST(ReadCaptureFixture, ReadsAndWritesBackTheSameBytes) {
    fs::path p = fs::path(MOVRA_FIXTURES) / "capture" / "trainer.capture.jsonl";
    auto lines = read_capture(p);
    ASSERT_TRUE(lines) << lines.error();
    // The fixture holds nine lines.
    ASSERT_EQ(lines->size(), 9u);
    std::string again;
    for (const Line& line : *lines) line_to_json_vec(again, line);
    // Writing each line back must reproduce the file byte for byte. This holds only if the fixture
    // already uses the writer's member order and "\n" endings and has no blank lines.
    EXPECT_EQ(again, os::read_file(p).value());
}

}  // namespace
}  // namespace movra::capture
