/*
 * Tests the capture line format. Each kind of line (header, packet, note, confirm) is written in
 * two forms. The text form is one line with members in a fixed field order. The value form is a
 * json::Value whose object keys are sorted. goldens() builds the expected texts once, and every
 * test shares them. The goldens are checked against both forms, parsed back to equal lines, and
 * written through file descriptors. The descriptor tests show that a failed write returns its OS
 * error and that a partly written line is cut away again.
 */
#include "capture/line.hpp"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cmath>
#include <limits>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "json/write.hpp"

namespace movra::capture {
namespace {

// Header as seen before connecting: device info comes from the advertisement, and the gatt list is
// empty, so the text form leaves gatt out entirely.
Header header_before_gatt() {
    return Header{"movra-capture", 1, "movra studio 0.2.2", "linux", "2025-03-07T14:05:09Z",
                  DeviceInfo{"Trainer X1", "0059", {"1826"}}, {}};
}

// Header after connecting: device is reset to an empty DeviceInfo, which is still written as
// "device":{}. Gatt holds two services, one of which has no characteristics; it is still written
// with an empty array.
Header header_after_gatt() {
    Header h = header_before_gatt();
    h.device = DeviceInfo{};
    h.gatt = {GattService{"1826", {GattCharacteristic{"2ad2", {"read", "notify"}}, GattCharacteristic{"2ad9", {}}}},
              GattService{"180a", {}}};
    return h;
}

// One golden case: a label shown when an expectation fails, the line, its text form without the
// trailing newline, and its expected value form.
struct Golden {
    const char* what;
    Line line;
    std::string text;
    std::string value;
};

std::vector<Golden> goldens() {
    // The service data is given with fe95 before 180d but is written with 180d first, so both
    // forms order that map by key, not by insertion.
    Packet adv{0, PacketKind::Adv, "Trainer X1", -61, "59000102", {{"fe95", "01"}, {"180d", "0048"}}, {}, {}};
    // The empty name and mfr are left out of both forms, but rssi 0 is still written as "rssi":0,
    // so a present zero differs from an absent rssi.
    Packet quiet_adv{5, PacketKind::Adv, {}, 0, {}, {}, {}, {}};
    Packet notify{1520, PacketKind::Notify, {}, {}, {}, {}, "2ad2", "4402a0001e00"};
    // A full 128-bit UUID is written as given, not shortened to its 16-bit form.
    Packet write{1600, PacketKind::Write, {}, {}, {}, {}, "00002ad9-0000-1000-8000-00805f9b34fb", "0001"};
    return {
        {"header before connecting", header_before_gatt(),
         R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
         R"("started":"2025-03-07T14:05:09Z","device":{"name":"Trainer X1","company_id":"0059","services":["1826"]}})",
         R"({"device":{"company_id":"0059","name":"Trainer X1","services":["1826"]},"format":"movra-capture",)"
         R"("host":"linux","started":"2025-03-07T14:05:09Z","tool":"movra studio 0.2.2","type":"header","version":1})"},
        {"header after connecting", header_after_gatt(),
         R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux",)"
         R"("started":"2025-03-07T14:05:09Z","device":{},"gatt":[{"uuid":"1826","characteristics":[{"uuid":"2ad2",)"
         R"("properties":["read","notify"]},{"uuid":"2ad9","properties":[]}]},{"uuid":"180a","characteristics":[]}]})",
         R"({"device":{},"format":"movra-capture","gatt":[{"characteristics":[{"properties":["read","notify"],)"
         R"("uuid":"2ad2"},{"properties":[],"uuid":"2ad9"}],"uuid":"1826"},{"characteristics":[],"uuid":"180a"}],)"
         R"("host":"linux","started":"2025-03-07T14:05:09Z","tool":"movra studio 0.2.2","type":"header","version":1})"},
        {"advertisement with service data", adv,
         R"({"type":"packet","t":0,"kind":"adv","name":"Trainer X1","rssi":-61,"mfr":"59000102",)"
         R"("service_data":{"180d":"0048","fe95":"01"}})",
         R"({"kind":"adv","mfr":"59000102","name":"Trainer X1","rssi":-61,"service_data":{"180d":"0048","fe95":"01"},)"
         R"("t":0,"type":"packet"})"},
        {"advertisement at signal strength 0", quiet_adv, R"({"type":"packet","t":5,"kind":"adv","rssi":0})",
         R"({"kind":"adv","rssi":0,"t":5,"type":"packet"})"},
        {"notification", notify, R"({"type":"packet","t":1520,"kind":"notify","chr":"2ad2","data":"4402a0001e00"})",
         R"({"chr":"2ad2","data":"4402a0001e00","kind":"notify","t":1520,"type":"packet"})"},
        {"write", write,
         R"({"type":"packet","t":1600,"kind":"write","chr":"00002ad9-0000-1000-8000-00805f9b34fb","data":"0001"})",
         R"({"chr":"00002ad9-0000-1000-8000-00805f9b34fb","data":"0001","kind":"write","t":1600,"type":"packet"})"},
        {"note with values", Note{2000, "power=150 cadence=82", {{"power", 150.0}, {"cadence", 82.0}}},
         R"({"type":"note","t":2000,"text":"power=150 cadence=82","values":{"cadence":82.0,"power":150.0}})",
         R"({"t":2000,"text":"power=150 cadence=82","type":"note","values":{"cadence":82.0,"power":150.0}})"},
        {"note without pairs", Note{3, "say \"hi\"\tnow\x01 caf\xC3\xA9 a/b", {}},
         "{\"type\":\"note\",\"t\":3,\"text\":\"say \\\"hi\\\"\\tnow\\u0001 caf\xC3\xA9 a/b\"}",
         "{\"t\":3,\"text\":\"say \\\"hi\\\"\\tnow\\u0001 caf\xC3\xA9 a/b\",\"type\":\"note\"}"},
        {"note of a marked moment, typed later", Note{.t = 2500, .text = "power=150", .values = {{"power", 150.0}}, .typed = 14500},
         R"({"type":"note","t":2500,"text":"power=150","values":{"power":150.0},"typed":14500})",
         R"({"t":2500,"text":"power=150","type":"note","typed":14500,"values":{"power":150.0}})"},
        {"confirm with console", Confirm{4000, "ftms:aa", "power", 150.0, 151.5, false},
         R"({"type":"confirm","t":4000,"source_id":"ftms:aa","field":"power","shown":150.0,"console":151.5,"ok":false})",
         R"({"console":151.5,"field":"power","ok":false,"shown":150.0,"source_id":"ftms:aa","t":4000,"type":"confirm"})"},
        {"confirm without console", Confirm{4100, "ftms:aa", "speed", 1e16, {}, true},
         R"({"type":"confirm","t":4100,"source_id":"ftms:aa","field":"speed","shown":1e+16,"ok":true})",
         R"({"field":"speed","ok":true,"shown":1e+16,"source_id":"ftms:aa","t":4100,"type":"confirm"})"},
    };
}

// The buffer already holds text, so this checks that line_to_json_vec appends exactly one line
// plus "\n" and keeps what was there.
TEST(CaptureLine, GoldenTextsInEachForm) {
    for (const Golden& g : goldens()) {
        std::string buffer = "previous\n";
        line_to_json_vec(buffer, g.line);
        EXPECT_EQ(buffer, "previous\n" + g.text + "\n") << g.what;
        EXPECT_EQ(json::to_text(line_to_value(g.line)), g.value) << g.what;
    }
}

// goldens()[4] is the notification at t=1520; its value form must be an object in sorted order,
// and its t must be an integer value.
TEST(CaptureLine, ValueFormIsASortedObject) {
    json::Value v = line_to_value(goldens()[4].line);
    ASSERT_TRUE(v.is_object());
    EXPECT_EQ(v.as_object().order(), json::Object::Order::Sorted);
    EXPECT_EQ(*v.as_object().find("t"), json::Value(1520));
    EXPECT_EQ(json::to_text(gatt_to_value(header_after_gatt().gatt)),
              R"([{"characteristics":[{"properties":["read","notify"],"uuid":"2ad2"},{"properties":[],"uuid":"2ad9"}],)"
              R"("uuid":"1826"},{"characteristics":[],"uuid":"180a"}])");
    // An empty gatt list still gives an empty array, not null.
    EXPECT_EQ(json::to_text(gatt_to_value({})), "[]");
}

// A NaN console cannot be written as a JSON number, so it is written as null. Reading the line
// back gives no console, the same result as when the member is absent.
TEST(CaptureLine, NotFiniteNumbersBecomeNullAndReadBackAsNoConsole) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    std::string text;
    line_to_json_vec(text, Confirm{1, "s", "power", 2.0, nan, true});
    EXPECT_EQ(text, R"({"type":"confirm","t":1,"source_id":"s","field":"power","shown":2.0,"console":null,"ok":true})"
                    "\n");
    // parse_line takes the line without its newline, so the newline is dropped first.
    text.pop_back();
    auto back = parse_line(text);
    ASSERT_TRUE(back) << back.error().text();
    EXPECT_EQ(std::get<Confirm>(*back).console, std::nullopt);
}

TEST(CaptureLine, EveryKindReadsBackEqual) {
    for (const Golden& g : goldens()) {
        auto back = parse_line(g.text);
        ASSERT_TRUE(back) << g.what << ": " << back.error().text();
        EXPECT_EQ(*back, g.line) << g.what;
    }
}

// All goldens go into the pipe before anything is read, so the pipe must hold every line at once;
// the goldens come to a few kilobytes. Closing the write end lets the read loop stop at end of
// file.
TEST(CaptureLine, WritesWholeLinesToAnOpenFile) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    for (const Golden& g : goldens()) ASSERT_TRUE(line_write_json(fds[1], g.line)) << g.what;
    ::close(fds[1]);
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
    ::close(fds[0]);
    std::string expected;
    for (const Golden& g : goldens()) expected += g.text + "\n";
    EXPECT_EQ(got, expected);
}

// /dev/null is opened read-only, so the write fails with EBADF. The error carries errno and a text
// made of the system message plus "(os error N)".
TEST(CaptureLine, ReturnsTheWriteError) {
    int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    auto r = line_write_json(fd, goldens()[4].line);
    ::close(fd);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, EBADF);
    EXPECT_EQ(r.error().text(), "Bad file descriptor (os error 9)");
}

// The file may take only part of a line (a full disk, a size limit): that part is cut off again,
// so the lines before stay readable and the next line does not join a broken one.
TEST(CaptureLine, APartlyWrittenLineLeavesNoTrace) {
    // The process id in the name keeps parallel runs of this test from sharing a file.
    const std::string path = ::testing::TempDir() + "movra-partial-" + std::to_string(::getpid()) + ".capture.jsonl";
    const std::vector<Golden> all = goldens();
    const Golden& first = all[0];
    const Golden& second = all[4];
    // Runs in a death-test child because setrlimit and ignoring SIGXFSZ change the whole process.
    // Exit codes 2 to 6 tell which step failed, and only 0 passes.
    auto child = [&] {
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !line_write_json(fd, first.line)) std::_Exit(2);
        // Room for ten more bytes: the next line is cut short by the limit, then refused.
        const rlim_t limit = static_cast<rlim_t>(first.text.size() + 1 + 10);
        const rlimit size{limit, limit};
        // Past RLIMIT_FSIZE the kernel sends SIGXFSZ, which would kill the child. With the signal
        // ignored, the write fails with EFBIG instead, and that error is checked next.
        std::signal(SIGXFSZ, SIG_IGN);
        if (::setrlimit(RLIMIT_FSIZE, &size) != 0) std::_Exit(3);
        auto r = line_write_json(fd, second.line);
        if (r || r.error().code != EFBIG) std::_Exit(4);
        struct stat st {};
        // After the refused write, the file must be back to exactly the first line and its
        // newline.
        if (::fstat(fd, &st) != 0 || static_cast<std::size_t>(st.st_size) != first.text.size() + 1) std::_Exit(5);
        // The file offset must also be back at the end of the whole line, or the next write would
        // leave a gap or join the broken line.
        if (::lseek(fd, 0, SEEK_CUR) != st.st_size) std::_Exit(6);
        std::_Exit(0);
    };
    EXPECT_EXIT(child(), ::testing::ExitedWithCode(0), "");
    // Runs in the parent after the child has exited, so it reads the file as the child left it.
    auto lines = read_capture(path);
    ::unlink(path.c_str());
    ASSERT_TRUE(lines) << lines.error();
    EXPECT_EQ(*lines, std::vector<Line>{first.line});
}

// make_header fills format, version, tool and host from the program, and started from the current
// time, so only the prefix up to started is compared.
TEST(CaptureLine, NewHeaderNamesThisProgramAndPlatform) {
    Header h = make_header(DeviceInfo{"X", {}, {}});
    std::string text;
    line_to_json_vec(text, h);
    EXPECT_TRUE(text.starts_with(
        R"({"type":"header","format":"movra-capture","version":1,"tool":"movra studio 0.2.2","host":"linux","started":")"))
        << text;
    // 20 characters is the length of a UTC timestamp written in the form "2025-03-07T14:05:09Z".
    EXPECT_EQ(h.started.size(), 20u);
    EXPECT_EQ(h.device.name, "X");
}

}  // namespace
}  // namespace movra::capture
