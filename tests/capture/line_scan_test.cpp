#include "capture/line_scan.hpp"

#include <unistd.h>

#include <charconv>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "support/files.hpp"
#include "support/temp_dir.hpp"
#include "os/file.hpp"

namespace movra::capture {
namespace {

namespace fs = std::filesystem;

// The same line, read both ways, compared field by field and as written back (which tells 0.0
// from -0.0).
::testing::AssertionResult same_line(const Line& fast, const Line& full) {
    std::string fast_text, full_text;
    line_to_json_vec(fast_text, fast);
    line_to_json_vec(full_text, full);
    if (fast == full && fast_text == full_text) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "short way " << fast_text << "full reader " << full_text;
}

// Lines that scan_notify_line took, over every check.
std::size_t notify_lines_taken = 0;

// Whatever scan_notify_line takes from a text that runs on past `line` (its end, then maybe more)
// is the line and its end, read as scan_packet reads the line alone.
::testing::AssertionResult notify_line_agrees(const std::string& line) {
    for (const char* end : {"\n", "\r\n", "", "\r", " \n", "\r\r\n"}) {
        for (const char* after : {"", "}\n", "{\"type\":\"packet\",\"t\":2,\"kind\":\"notify\"}\n"}) {
            const std::string text = line + end + after;
            PacketView view;
            const std::size_t length = scan_notify_line(text, view);
            if (length == 0) continue;
            ++notify_lines_taken;
            const std::size_t newline = text.find('\n');
            if (newline == std::string::npos || length != newline + 1)
                return ::testing::AssertionFailure() << "took " << length << " bytes of " << text;
            std::string_view taken(text.data(), newline);
            if (taken.ends_with('\r')) taken.remove_suffix(1);
            const auto alone = scan_packet(taken);
            if (!alone || *alone != view)
                return ::testing::AssertionFailure() << "the line alone is read otherwise: " << text;
        }
    }
    return ::testing::AssertionSuccess();
}

// Whatever scan_packet takes, scan_line takes to a packet with the same members (the service
// data, which the view does not keep, aside); so does scan_notify_line from the line followed by
// more.
::testing::AssertionResult packet_agrees(const std::string& text) {
    if (auto r = notify_line_agrees(text); !r) return r;
    const auto view = scan_packet(text);
    if (!view) return ::testing::AssertionSuccess();
    const auto line = scan_line(text);
    if (!line || !std::holds_alternative<Packet>(*line))
        return ::testing::AssertionFailure() << "viewed as a packet, but scan_line reads no packet";
    if (packet_view(std::get<Packet>(*line)) != *view) return ::testing::AssertionFailure() << "the view differs";
    return ::testing::AssertionSuccess();
}

// Whatever the short way takes, the full reader reads to the same line; what it leaves is read by
// the full reader alone, and parse_line gives exactly what the full reader gives. The packet view
// agrees with the short way.
::testing::AssertionResult agrees(const std::string& text) {
    if (auto r = packet_agrees(text); !r) return r;
    auto fast = scan_line(text);
    auto full = parse_line_full(text);
    auto both = parse_line(text);
    if (fast) {
        if (!full) return ::testing::AssertionFailure() << "taken, but the full reader says " << full.error().text();
        if (auto r = same_line(*fast, *full); !r) return r;
    }
    if (both.has_value() != full.has_value()) return ::testing::AssertionFailure() << "parse_line differs";
    if (full) return same_line(*both, *full);
    if (both.error() != full.error()) return ::testing::AssertionFailure() << "message " << both.error().text();
    return ::testing::AssertionSuccess();
}

const std::string NOTIFY = R"({"type":"packet","t":1520,"kind":"notify","chr":"2ad2","data":"4402a0001e00"})";
const std::string ADV =
    R"({"type":"packet","t":0,"kind":"adv","name":"Trainer X1","rssi":-61,"mfr":"59000102",)"
    R"("service_data":{"fe95":"01","180d":"02"}})";
const std::string NOTE = R"({"type":"note","t":2000,"text":"power=150 cadence=82","values":{"cadence":82.0,"power":150}})";
const std::string CONFIRM =
    R"({"type":"confirm","t":9,"source_id":"trainer/ee05","field":"power","shown":150.5,"console":-1e-7,"ok":false})";

TEST(ScanLine, TakesPlainLinesAndLeavesTheRestToTheFullReader) {
    struct Case {
        std::string text;
        bool taken;
    };
    const std::string packet = R"({"type":"packet","t":1,"kind":"read")";
    const std::string note = R"({"type":"note","t":5,"text":"x")";
    const std::string confirm = R"({"type":"confirm","t":1,"source_id":"s","field":"f","ok":true,"shown":)";
    const Case cases[] = {
        {NOTIFY, true},
        {ADV, true},
        {NOTE, true},
        {CONFIRM, true},
        {" {\t\"type\" :\r\"packet\" , \"kind\":\"write\",\"t\":0 }\r\n ", true},
        {note + R"(,"text2":"\"\\\/\b\f\n\r\t","a":null,"b":true,"c":-1.5e3,"d":"s"})", true},
        {R"({"type":"note","t":5,"text":"a\"b\\c\nd\te"})", true},
        {R"({"type":"note","t":5,"text":"é ü 中 😀"})", true},
        {note + R"(,"é":1})", true},
        {note + R"(,"typed":9})", true},
        {note + R"(,"values":{"a":1,"a":-0,"b":-0.0,"c":0.1e1,"d":18446744073709551616,"e":-9223372036854775809}})", true},
        {packet + R"(,"service_data":{"180d":"01","180d":"02"}})", true},
        {packet + R"(,"rssi":-32768})", true},
        {packet + R"(,"rssi":32767})", true},
        {R"({"type":"packet","t":18446744073709551615,"kind":"adv"})", true},
        {confirm + "1e308}", true},
        {confirm + "-0}", true},
        // Left to the full reader, which reads them or refuses them with its own messages.
        {R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s","device":{}})", false},
        {R"(["note",5,"x"])", false},
        {R"({"t":5,"type":"note","text":"x"})", false},
        {R"({"typ\u0065":"note","t":5,"text":"x"})", false},
        {R"({"type":"not\u0065","t":5,"text":"x"})", false},
        {R"({"type":"note","t":5,"text":"\u00e9"})", false},
        {R"({"type":"note","t":5,"text":"\ud83d\ude00"})", false},
        {R"({"type":"note","t":5,"te\u0078t":"x"})", false},
        {note + R"(,"z":{"a":1}})", false},
        {note + R"(,"z":[]})", false},
        {note + R"(,"t":6})", false},
        {note + R"(,"type":"note"})", false},
        {note + R"(,"values":null})", false},
        {note + R"(,"typed":-1})", false},
        {note + R"(,"typed":"9"})", false},
        {note + R"(,"typed":9,"typed":9})", false},
        {note + R"(,"values":{"a":null}})", false},
        {note + R"(,"values":{"a":1e400}})", false},
        {note + R"(,"values":{"a":1e-400}})", false},
        {note + R"(,"values":{"a":1e0000000001}})", false},
        {note + R"(,"values":{"a":01}})", false},
        {note + R"(,"values":{"a":1.}})", false},
        {note + R"(,"values":{"a":.5}})", false},
        {note + R"(,"values":{"a":+1}})", false},
        {note + R"(,"values":{"a":"1"}})", false},
        {note + R"(,"z":1e400})", false},
        {note + R"(,"z":nul})", false},
        {note + R"(,"z":"\q"})", false},
        {note + "}x", false},
        {note + ",}", false},
        {note, false},
        {R"({"type":"note","t":5.0,"text":"x"})", false},
        {R"({"type":"note","t":5e0,"text":"x"})", false},
        {R"({"type":"note","t":-0,"text":"x"})", false},
        {R"({"type":"note","t":-1,"text":"x"})", false},
        {R"({"type":"note","t":18446744073709551616,"text":"x"})", false},
        {R"({"type":"note","t":null,"text":"x"})", false},
        {R"({"type":"note","text":"x"})", false},
        {packet + R"(,"rssi":-32769})", false},
        {packet + R"(,"rssi":32768})", false},
        {packet + R"(,"rssi":-0})", false},
        {packet + R"(,"name":null})", false},
        {packet + R"(,"service_data":{"180d":5}})", false},
        {R"({"type":"packet","t":1,"kind":{"read":null}})", false},
        {R"({"type":"packet","t":1,"kind":"Read"})", false},
        {confirm + "null}", false},
        {confirm + "1,\"console\":null}", false},
        {confirm + "1,\"ok\":false}", false},
        {"{\"type\":\"note\",\"t\":5,\"text\":\"a\x01\"}", false},
        {"{\"type\":\"note\",\"t\":5,\"text\":\"\xC3\"}", false},
        {"{\"type\":\"note\",\"t\":5,\"text\":\"\xED\xA0\x80\"}", false},
        {"\xEF\xBB\xBF" + NOTIFY, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan_line(c.text).has_value(), c.taken) << c.text;
        EXPECT_TRUE(agrees(c.text)) << c.text;
    }
}

// The packet view takes the form packets are written in, and nothing that scan_line would read
// differently or refuse.
TEST(ScanPacket, TakesWrittenPacketsAsViews) {
    struct Case {
        std::string text;
        bool taken;
    };
    const std::string packet = R"({"type":"packet","t":7,"kind":"notify")";
    const Case cases[] = {
        {NOTIFY, true},
        {ADV, true},
        {R"({"type":"packet","t":0,"kind":"write"})", true},
        {R"({"type":"packet","t":18446744073709551615,"kind":"read"})", true},
        {packet + R"(,"rssi":-32768,"chr":"","data":""})", true},
        {packet + R"(,"name":"Vélo 中","data":"00"})", true},
        {packet + R"(,"service_data":{"a\"b":"\t","fe95":"01","fe95":"02"},"data":"00"})", true},
        {packet + "}  	", true},
        // Left to scan_line, which reads some of them to the same packet.
        {R"({"type":"packet","kind":"notify","t":7})", false},
        {R"( {"type":"packet","t":7,"kind":"notify"})", false},
        {packet + R"(,"data":"00","chr":"2ad2"})", false},
        {packet + R"(,"chr":"2a\/d2"})", false},
        {packet + R"(,"z":1})", false},
        {packet + R"(,"data":"00","data":"01"})", false},
        {packet + R"(,"name":null})", false},
        {packet + R"(,"rssi":-0})", false},
        {packet + R"(,"rssi":32768})", false},
        {packet + R"(,"service_data":{"180d":5}})", false},
        {packet + R"(,"data":"0)" + std::string("\x01") + R"("})", false},
        {packet + R"(,"name":")" + std::string("\xC3") + R"("})", false},
        {packet + "}x", false},
        {packet, false},
        {R"({"type":"packet","t":7,"kind":"readwrite"})", false},
        {R"({"type":"packet","t":7,"kind":"notifyx"})", false},
        {R"({"type":"packet","t":7,"kind":"Notify"})", false},
        {R"({"type":"packet","t":07,"kind":"notify"})", false},
        {R"({"type":"packet","t":7.0,"kind":"notify"})", false},
        {R"({"type":"packet","t":-7,"kind":"notify"})", false},
        {R"({"type":"packet","t":18446744073709551616,"kind":"notify"})", false},
        {R"({"type":"packets","t":7,"kind":"notify"})", false},
        {NOTE, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(scan_packet(c.text).has_value(), c.taken) << c.text;
        EXPECT_TRUE(agrees(c.text)) << c.text;
    }
    const auto adv = scan_packet(ADV);
    ASSERT_TRUE(adv);
    EXPECT_EQ(*adv, (PacketView{0, PacketKind::Adv, "Trainer X1", -61, "59000102", std::nullopt, std::nullopt}));
}

// A notification line is taken with its end from a text that runs on, and never past the end of
// its first line: a line end put anywhere in it leaves what comes before to be read alone.
TEST(ScanLine, TakesANotificationLineWithItsEndAndNoMore) {
    PacketView view;
    for (const char* end : {"\n", "\r\n"}) {
        const std::string text = NOTIFY + end + NOTIFY + "\n";
        EXPECT_EQ(scan_notify_line(text, view), NOTIFY.size() + std::strlen(end));
        EXPECT_EQ(view, *scan_packet(NOTIFY));
    }
    // Not whole in the text (a read buffer's end), or ended otherwise: left to the line reader.
    for (const std::string& text : {NOTIFY, NOTIFY + "\r", NOTIFY + " \n", NOTIFY + "\r\r\n", ADV + "\n", NOTE + "\n"})
        EXPECT_EQ(scan_notify_line(text, view), 0u) << text;
    for (std::size_t at = 0; at <= NOTIFY.size(); ++at) {
        for (const char* inserted : {"\n", "\r\n", " ", "\n "}) {
            std::string line = NOTIFY;
            line.insert(at, inserted);
            ASSERT_TRUE(notify_line_agrees(line)) << line;
        }
    }
}

// Whole numbers of every length, read a word of digits at a time: the time of a packet is the
// number written, up to the largest that 64 bits hold, whatever follows its digits; the packet
// view, which reads up to two words of digits at once, takes every one written plainly.
TEST(ScanLine, ReadsWholeNumbersOfEveryLength) {
    std::size_t taken = 0;
    for (std::size_t length = 1; length <= 21; ++length) {
        for (char first : {'1', '9'}) {
            for (const char* after : {",", " ,", ".5,", "e1,", "/,", ":,"}) {
                std::string digits(length, first == '1' ? '0' : '9');
                digits[0] = first;
                const std::string line =
                    fmt::format(R"({{"type":"packet","t":{}{}"kind":"notify","data":"00"}})", digits, after);
                ASSERT_TRUE(agrees(line)) << line;
                std::uint64_t expected = 0;
                const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), expected);
                const bool fits = ec == std::errc() && end == digits.data() + digits.size();
                const bool plain = std::string_view(after).starts_with(",") || std::string_view(after) == " ,";
                const auto line_read = scan_line(line);
                EXPECT_EQ(line_read.has_value(), fits && plain) << line;
                if (line_read) {
                    EXPECT_EQ(std::get<Packet>(*line_read).t, expected) << line;
                    ++taken;
                }
                // The packet view reads the time in its place, as written, to the same number.
                if (std::string_view(after) == ",") {
                    const auto view = scan_packet(line);
                    EXPECT_EQ(view.has_value(), fits) << line;
                    if (view) {
                        EXPECT_EQ(view->t, expected) << line;
                    }
                }
            }
        }
    }
    // Two numbers of each length up to 19 digits with two endings each, and 1e19 (of 20 digits;
    // 20 nines do not fit) with both.
    EXPECT_EQ(taken, 2u * 2 * 19 + 2);
}

// Lines broken and bent at random: the short way never takes a line that the full reader would
// refuse or read differently.
TEST(ScanLine, AgreesWithTheFullReaderOnChangedLines) {
    const std::string seeds[] = {
        NOTIFY, ADV, NOTE, CONFIRM,
        R"({"type":"packet","t":18446744073709551615,"kind":"write","rssi":-7,"chr":"é","data":"0A"})",
        R"({"type":"note","t":5,"text":"a\"b\\ é","values":{"x":-0.5e-3,"y":12345678901234567890},"z":null})",
        R"({"type":"confirm","t":1,"source_id":"s","field":"f","shown":-0,"ok":true,"v":"w"})",
        R"({"type":"note","t":2500,"text":"power=150","values":{"power":150.0},"typed":14500})",
    };
    const std::string pieces[] = {"{", "}", "[", "]", ",", ":", "\"", "\\", "\\u0041", " ", "\r", "-", "0", "9",
                                  ".", "e", "E+", "null", "true", "\"type\":\"note\"", "\"t\":1", "é", "\x01",
                                  "\xC3", "18446744073709551616"};
    std::mt19937 random(20250307);
    auto below = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
    std::size_t taken = 0, viewed = 0, refused = 0;
    notify_lines_taken = 0;
    for (const std::string& seed : seeds) {
        ASSERT_TRUE(scan_line(seed)) << seed;
        for (int round = 0; round < 3000; ++round) {
            std::string line = seed;
            for (std::size_t changes = 1 + below(3); changes > 0; --changes) {
                std::size_t at = below(line.size() + 1);
                switch (below(4)) {
                    case 0: line.insert(at, pieces[below(std::size(pieces))]); break;
                    case 1: line.erase(at, 1 + below(3)); break;
                    case 2:
                        if (at < line.size()) line[at] = pieces[below(std::size(pieces))][0];
                        break;
                    default: {
                        std::size_t from = below(line.size() + 1);
                        line.insert(at, line.substr(from, 1 + below(12)));
                        break;
                    }
                }
            }
            ASSERT_TRUE(agrees(line)) << line;
            taken += scan_line(line).has_value();
            viewed += scan_packet(line).has_value();
            refused += !parse_line_full(line).has_value();
        }
    }
    // Every kind of line was met often enough to mean something.
    EXPECT_GT(taken, 1000u);
    EXPECT_GT(viewed, 300u);
    EXPECT_GT(notify_lines_taken, 300u);
    EXPECT_GT(refused, 3000u);
}

// Texts read eight bytes at a time up to what ends a plain run: each byte that does (a quote, an
// escape, a control, a byte past ASCII) at every place of texts a few words long, in the member
// names, a text the record knows and one it passes over; read the same both ways.
TEST(ScanLine, AgreesWithTheFullReaderWhereverAByteEndsAPlainRun) {
    const std::string specials[] = {"\"", "\\\"", "\\n", "\\u0041", "\x01", "\x1f", " ", "\x7f", "\xC3\xA9", "\xC3", "\xFF", "~"};
    std::size_t taken = 0;
    for (std::size_t length = 0; length <= 26; ++length) {
        for (std::size_t at = 0; at <= length; ++at) {
            for (const std::string& special : specials) {
                std::string text(length, 'a');
                text.insert(at, special);
                const std::string lines[] = {
                    fmt::format(R"({{"type":"packet","t":1,"kind":"notify","chr":"{}","data":"00"}})", text),
                    fmt::format(R"({{"type":"packet","t":1,"kind":"notify","data":"00","x{}":"{}"}})", text, text),
                    fmt::format(R"({{"type":"note","t":2,"text":"{}","values":{{"{}":1}}}})", text, text),
                };
                for (const std::string& line : lines) {
                    ASSERT_TRUE(agrees(line)) << line;
                    taken += scan_line(line).has_value();
                }
            }
        }
    }
    EXPECT_GT(taken, 1000u);
}

// A long file, so that the line list is grown ahead and the buffer edge falls in many places.
TEST(ScanLine, ReadingAFileGivesWhatEachLineGives) {
    std::string text = R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s",)"
                       R"("device":{}})"
                       "\n";
    const std::string kinds[] = {NOTIFY, ADV, NOTE, CONFIRM, R"(["note",7,"array form"])", " \t", ""};
    for (int i = 0; i < 3000; ++i) {
        text += kinds[static_cast<std::size_t>(i * 7 % 11) % std::size(kinds)];
        text += i % 3 == 0 ? "\r\n" : "\n";
    }
    const test::TempDir dir("movra-scan");
    fs::path path = dir / "scan.capture.jsonl";
    ASSERT_TRUE(movra::test::write_file(path, text));
    auto lines = read_capture(path);
    ASSERT_TRUE(lines) << lines.error();

    std::vector<Line> expected;
    std::string_view rest = text;
    while (!rest.empty()) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (line.ends_with('\r')) line.remove_suffix(1);
        if (line.find_first_not_of(" \t") == std::string_view::npos) continue;
        expected.push_back(parse_line_full(line).value());
    }
    EXPECT_EQ(*lines, expected);
}

// A packet with the members a view keeps.
Packet packet_of(const PacketView& view) {
    const auto owned = [](std::optional<std::string_view> text) -> std::optional<std::string> {
        if (!text) return std::nullopt;
        return std::string(*text);
    };
    return Packet{view.t, view.kind, owned(view.name), view.rssi, owned(view.mfr), {}, owned(view.chr), owned(view.data)};
}

// Streamed with a packet taker, a file gives the lines it gives without one, in the same order:
// the written packets as views (their service data aside), the rest as lines. Long enough that
// lines fall across the reading buffer's edge, where a view is of a line put together.
TEST(ScanPacket, StreamingHandsWrittenPacketsOverAsViewsInFileOrder) {
    std::string text = R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s",)"
                       R"("device":{}})"
                       "\n";
    const std::string kinds[] = {NOTIFY, ADV, NOTE, CONFIRM, R"({"type":"packet","kind":"notify","t":3,"data":"01"})",
                                 R"({"type":"packet","t":4,"kind":"notify","chr":"a\/b"})", " \t", ""};
    for (int i = 0; i < 3000; ++i) {
        text += kinds[static_cast<std::size_t>(i * 7 % 13) % std::size(kinds)];
        text += i % 3 == 0 ? "\r\n" : "\n";
    }
    const test::TempDir dir("movra-scan");
    const fs::path path = dir / "scan.capture.jsonl";
    ASSERT_TRUE(movra::test::write_file(path, text));
    auto lines = read_capture(path);
    ASSERT_TRUE(lines) << lines.error();
    for (Line& line : *lines)
        if (auto* packet = std::get_if<Packet>(&line)) packet->service_data.clear();

    using Stream = std::function<std::expected<void, std::string>(const TakeLine&, const TakePacket&)>;
    const Stream streams[] = {
        [&](const TakeLine& take, const TakePacket& take_packet) { return stream_capture(path, take, take_packet); },
        [&](const TakeLine& take, const TakePacket& take_packet) {
            return stream_capture_text(text, path, take, take_packet);
        },
    };
    for (const Stream& stream : streams) {
        std::vector<Line> taken;
        std::size_t views = 0;
        auto done = stream(
            [&](Line&& line) {
                if (auto* packet = std::get_if<Packet>(&line)) packet->service_data.clear();
                taken.push_back(std::move(line));
            },
            [&](const PacketView& view) {
                ++views;
                taken.emplace_back(packet_of(view));
            });
        ASSERT_TRUE(done) << done.error();
        EXPECT_EQ(taken, *lines);
        // NOTIFY and ADV, each 3000 / 13 * 2 times or so; the other two packets come as lines.
        EXPECT_GT(views, 400u);
        EXPECT_LT(views, taken.size());
    }
}

// A file of many megabytes is read in larger pieces: read from the file, whole or streamed, it
// gives what its text read in memory gives, a line longer than a piece and lines across every
// piece's edge among them.
TEST(ScanPacket, ALargeFileReadsAsItsTextDoes) {
    std::string text = R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s",)"
                       R"("device":{}})"
                       "\n";
    const std::string kinds[] = {NOTIFY, ADV, NOTE, CONFIRM, R"({"type":"packet","kind":"notify","t":3,"data":"01"})",
                                 R"({"type":"note","t":9,"text":")" + std::string(300000, 'n') + R"("})", " \t"};
    for (std::size_t i = 0; text.size() < 9 * 1024 * 1024; ++i) {
        // The long note once, the others in turn.
        const std::size_t kind = i == 50000 ? 5 : i * 7 % 13 % std::size(kinds);
        text += kinds[kind == 5 && i != 50000 ? 0 : kind];
        text += i % 3 == 0 ? "\r\n" : "\n";
    }
    const test::TempDir dir("movra-scan");
    const fs::path path = dir / "large.capture.jsonl";
    ASSERT_TRUE(movra::test::write_file(path, text));
    const auto whole = read_capture(path);
    ASSERT_TRUE(whole) << whole.error();
    const auto in_memory = read_capture_text(text, path);
    ASSERT_TRUE(in_memory) << in_memory.error();
    EXPECT_EQ(whole->size(), in_memory->size());
    EXPECT_TRUE(*whole == *in_memory);

    const auto streamed = [&](bool from_file) {
        std::vector<Line> taken;
        const auto take = [&](Line&& line) { taken.push_back(std::move(line)); };
        const auto take_packet = [&](const PacketView& view) { taken.emplace_back(packet_of(view)); };
        auto done = from_file ? stream_capture(path, take, take_packet) : stream_capture_text(text, path, take, take_packet);
        EXPECT_TRUE(done) << done.error();
        return taken;
    };
    const std::vector<Line> from_file = streamed(true);
    EXPECT_EQ(from_file.size(), whole->size());
    EXPECT_TRUE(from_file == streamed(false));
}

// The packet taker is offered a line before the line's UTF-8 is checked: a non-ASCII byte,
// valid or not, anywhere in a written packet gives the same outcome as reading the capture whole
// (a refusal, or the same lines).
TEST(ScanPacket, StreamingRefusesInvalidUtf8WhereverItStands) {
    const std::string header =
        R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"h","started":"s",)"
        R"("device":{}})";
    const std::string inserts[] = {"\xFF", "\x80", "\xC3", "\xC3\xA9", "\xE2\x9C\x93", "\xED\xA0\x80", "\xC0\xAF"};
    const fs::path path = "utf8.capture.jsonl";
    std::size_t refused = 0, read = 0;
    for (const std::string& packet : {ADV, NOTIFY}) {
        for (std::size_t at = 0; at <= packet.size(); ++at) {
            for (const std::string& insert : inserts) {
                for (bool replace : {false, true}) {
                    if (replace && at == packet.size()) continue;
                    std::string changed = packet;
                    changed.replace(at, replace ? 1 : 0, insert);
                    const std::string text = header + "\n" + NOTIFY + "\n" + changed + "\n" + NOTIFY;
                    auto whole = read_capture_text(text, path);
                    std::vector<Line> taken;
                    auto streamed = stream_capture_text(
                        text, path, [&](Line&& line) { taken.push_back(std::move(line)); },
                        [&](const PacketView& view) { taken.emplace_back(packet_of(view)); });
                    if (!whole) {
                        ++refused;
                        EXPECT_EQ(streamed, std::unexpected(whole.error())) << changed;
                        continue;
                    }
                    ++read;
                    ASSERT_TRUE(streamed) << streamed.error() << " " << changed;
                    for (Line& line : *whole)
                        if (auto* p = std::get_if<Packet>(&line)) p->service_data.clear();
                    for (Line& line : taken)
                        if (auto* p = std::get_if<Packet>(&line)) p->service_data.clear();
                    EXPECT_EQ(taken, *whole) << changed;
                }
            }
        }
    }
    // Both outcomes come up often: valid UTF-8 inside a string reads, elsewhere it fails.
    EXPECT_GT(refused, 500u);
    EXPECT_GT(read, 50u);
}

}  // namespace
}  // namespace movra::capture
