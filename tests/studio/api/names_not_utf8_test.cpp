// A recording whose file name holds bytes that are not UTF-8: every answer and event that names it
// is UTF-8 (those bytes as U+FFFD), read by the strict reader; the list gives a text that opens it
// exactly, which the open route takes back; a UTF-8 path opens as it is shown.

#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "capture/line.hpp"
#include "http/server.hpp"
#include "json/parser.hpp"
#include "json/write.hpp"
#include "os/file.hpp"
#include "studio/api/routes.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/state/path_text.hpp"
#include "support/http_client.hpp"
#include "support/studio_fixture.hpp"
#include "text/utf8.hpp"

namespace movra::studio::test {
namespace {

namespace fs = std::filesystem;
using movra::test::HttpClient;
using movra::test::HttpResponse;

constexpr std::string_view FFFD = "\xEF\xBF\xBD";

class NamesNotUtf8 : public StudioTest {
protected:
    void SetUp() override {
        make();
        auto started = http::Server::start(build_router(studio), {.port = 0});
        ASSERT_TRUE(started) << started.error();
        server = std::move(*started);
    }

    HttpResponse send(const std::string& method, const std::string& target, const std::string& body) {
        HttpClient client(server->port());
        auto response = method == "GET" ? client.get(target) : client.post_json(target, body);
        EXPECT_TRUE(response) << method << ' ' << target;
        return response.value_or(HttpResponse{});
    }

    std::unique_ptr<http::Server> server;
};

std::string member_text(const json::Value& value, std::string_view key) {
    const json::Value* found = value.is_object() ? value.as_object().find(key) : nullptr;
    return found && found->is_string() ? found->as_string() : std::string();
}

// A query's value with every byte but letters and digits as "%XX".
std::string escaped(std::string_view value) {
    std::string out;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte)) out += c;
        else out += fmt::format("%{:02X}", byte);
    }
    return out;
}

// The entry of the list whose name is `name`.
std::optional<json::Value> entry_named(const json::Value& list, std::string_view name) {
    for (const json::Value& entry : list.as_array())
        if (member_text(entry, "name") == name) return entry;
    return std::nullopt;
}

TEST_F(NamesNotUtf8, EveryAnswerThatNamesTheRecordingIsUtf8AndItStillOpens) {
    // A recording of the person's own, its name not UTF-8 and its last line cut by a crash, so that
    // a change to it sets the piece aside in a file named after it; and one that does not read.
    std::string text;
    capture::line_to_json_vec(text, capture::make_header(capture::DeviceInfo{"K", std::nullopt, {}}));
    capture::line_to_json_vec(text, capture::Note{5, "power=999", {{"power", 999}}});
    const std::string stem = "ride-\xff\xfe-\xe2\x80";
    const fs::path path = captures.write(stem + ".capture.jsonl", text + R"({"type":"packet","t":9,"ki)");
    captures.write("broken-\xc3.capture.jsonl", "not a capture\n");
    const std::string shown_stem = "ride-" + std::string(FFFD) + std::string(FFFD) + "-" + std::string(FFFD);
    const std::string shown_folder = os::display_path(captures.root());
    movra::test::EventClient stream(server->port());

    auto list = json::parse(send("GET", "/api/captures", "").body);
    ASSERT_TRUE(list) << list.error().text();
    const auto ride = entry_named(*list, shown_stem + ".capture.jsonl");
    const auto broken = entry_named(*list, "broken-" + std::string(FFFD) + ".capture.jsonl");
    ASSERT_TRUE(ride && broken) << json::to_text(*list);
    EXPECT_EQ(member_text(*ride, "path"), shown_folder + "/" + shown_stem + ".capture.jsonl");
    const std::string opens = member_text(*ride, "capture");
    EXPECT_TRUE(opens.starts_with("file:///")) << opens;

    // Every route that writes the recording's path or name, in the order a person meets them.
    struct Step {
        std::string method;
        std::string target;
        std::string body;
        unsigned status;
    };
    auto capture_body = [](const std::string& named) {
        return json::to_text(json::object({{"capture", named}}));
    };
    const Step steps[] = {
        {"POST", "/api/session", capture_body(opens), 200},
        {"GET", "/api/state", "", 200},
        {"GET", "/api/capture", "", 200},
        {"POST", "/api/note/withdraw", R"({"t":5,"text":"power=999"})", 200},
        {"GET", "/api/state", "", 200},
        {"GET", "/api/captures", "", 200},
        {"GET", "/api/captures/download?name=" + escaped(shown_stem + ".capture.jsonl"), "", 400},
        // The text shown names no file; one that does not read is refused with its name.
        {"POST", "/api/session", capture_body(member_text(*ride, "path")), 400},
        {"POST", "/api/session", capture_body(member_text(*broken, "capture")), 400},
        {"POST", "/api/session", capture_body("file:///" + shown_stem + "%f"), 400},
    };
    std::vector<std::string> answers;
    for (const Step& step : steps) {
        const std::string at = step.method + ' ' + step.target + ' ' + step.body;
        const HttpResponse response = send(step.method, step.target, step.body);
        EXPECT_EQ(response.status, step.status) << at << ": " << response.body;
        EXPECT_TRUE(json::parse(response.body)) << at << ": " << text::escape_invalid_utf8(response.body);
        answers.push_back(response.body);
    }

    // It opened, by the text the list gave: the file itself, the way the list shows it.
    auto opened = json::parse(answers[0]);
    ASSERT_TRUE(opened);
    EXPECT_EQ(member_text(*opened, "file"), member_text(*ride, "path"));
    EXPECT_EQ(read([](Session& s) { return s.source && s.source->file ? s.source->file->native() : std::string(); }),
              path.native());
    // The piece set aside, named after it, shown with U+FFFD.
    EXPECT_TRUE(fs::exists(captures.root() / (stem + ".cut.txt")));
    auto state = json::parse(answers[4]);
    ASSERT_TRUE(state);
    const json::Value* session = state->as_object().find("session");
    ASSERT_TRUE(session);
    EXPECT_EQ(member_text(*session, "cut_line_set_aside"), shown_folder + "/" + shown_stem + ".cut.txt");
    auto error_of = [](const std::string& answer) {
        auto value = json::parse(answer);
        return value ? member_text(*value, "error") : std::string();
    };
    EXPECT_NE(error_of(answers[8]).find(shown_folder + "/broken-" + std::string(FFFD) + ".capture.jsonl"), std::string::npos)
        << answers[8];
    EXPECT_EQ(error_of(answers[9]), NOT_A_PATH);
    // The download's name is the source's own when it can stand in the header, else made of the device.
    const HttpResponse file = send("GET", "/api/capture/file", "");
    EXPECT_EQ(file.header("content-disposition"), "attachment; filename=\"k.capture.jsonl\"");

    // Every event meanwhile reads too, up to the withdrawal's.
    for (bool withdrawn = false; !withdrawn;) {
        const auto frame = stream.next_frame();
        ASSERT_TRUE(frame) << "the withdrawal was never said";
        if (!frame->starts_with("data: ")) continue;
        auto event = json::parse(std::string_view(*frame).substr(6));
        ASSERT_TRUE(event) << text::escape_invalid_utf8(*frame);
        withdrawn = member_text(*event, "type") == "withdrawn";
    }
}

// The text that opens a file: the path itself when it is UTF-8 (and not itself an address), else
// the file's address with the bytes that are not UTF-8 and each "%" escaped; read back exactly.
TEST(PathToOpen, NamesEveryPathExactly) {
    const fs::path here = fs::current_path();
    struct Case {
        fs::path path;
        std::string text;
    };
    const Case cases[] = {
        {"/data/ride 1.capture.jsonl", "/data/ride 1.capture.jsonl"},
        {"/data/caf\xc3\xa9 50%.capture.jsonl", "/data/caf\xc3\xa9 50%.capture.jsonl"},
        {"/data/r\xff\xc3.capture.jsonl", "file:///data/r%FF%C3.capture.jsonl"},
        {"/d\xe9j\xe0/50%\xc3\xa9.jsonl", "file:///d%E9j%E0/50%25\xc3\xa9.jsonl"},
        {"file:/x", "file://" + os::display_path(here / "file:/x")},
        {"r\xff.capture.jsonl", "file://" + os::display_path(here) + "/r%FF.capture.jsonl"},
    };
    for (const Case& c : cases) {
        const std::string text = path_to_open(c.path);
        EXPECT_EQ(text, c.text) << text::escape_invalid_utf8(c.path.native());
        EXPECT_TRUE(text::valid_utf8(text)) << text::escape_invalid_utf8(text);
        const auto back = path_opened(text);
        ASSERT_TRUE(back) << text;
        EXPECT_EQ(back->native(), c.path.is_absolute() ? c.path.native() : (here / c.path).native());
    }
    // What names no file: an address that is not one, a path with a NUL in it.
    const std::string_view none[] = {"file://host/x", "file:///a%zz", "file:///a%f", "file:///a%00b",
                                     std::string_view("/a\0b", 4)};
    for (const std::string_view text : none) EXPECT_FALSE(path_opened(text)) << text;
}

}  // namespace
}  // namespace movra::studio::test
