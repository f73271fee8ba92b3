// Nothing is written into the registry by way of the captures folder: a withdrawal in a recording
// there, a new recording and an upload are each refused when the captures folder is the registry's
// root, one of its folders or beneath one, however it is reached: by its path, or by a bind mount
// of one of them, which is the same folder to the system though ".." leads up from it elsewhere.

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "studio/api/recordings.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/state/own_recording.hpp"
#include "support/studio_fixture.hpp"

namespace movra::studio::test {
namespace {

namespace fs = std::filesystem;

std::string capture_with_note() {
    std::string text;
    capture::line_to_json_vec(text, capture::make_header(capture::DeviceInfo{"K", std::nullopt, {}}));
    capture::line_to_json_vec(text, capture::Note{5, "power=999", {}});
    return text;
}

// What each write beneath `captures_dir` answers, in order: the withdrawal of a note of the
// recording there, the start of a new recording and an upload.
std::vector<std::string> try_writes(const fs::path& registry, const fs::path& captures_dir,
                                    const ble::CommandSender& radio) {
    std::shared_ptr<Studio> studio = Studio::create({registry, captures_dir, Clocks::system(), radio});
    std::vector<std::string> answers;
    const auto said = [](const auto& answer) { return answer ? std::string("written") : answer.error(); };
    if (auto opened = studio->open_capture(captures_dir / "ev.capture.jsonl"); !opened) return {opened.error()};
    answers.push_back(said(set_note_withdrawn(*studio, NoteReq{5, "power=999"}, true)));
    studio->act([](Session& session, Outbox&) {
        OpenSource source;
        source.name = "Bike";
        source.device_id = "AA:BB";
        source.lines.push_back(capture::make_header(capture::DeviceInfo{"Bike", std::nullopt, {}}));
        session.source = std::move(source);
    });
    answers.push_back(said(api_record_start(*studio, RecordReq{false})));
    answers.push_back(said(api_capture_upload(*studio, UploadReq{"ride", capture_with_note()})));
    return answers;
}

class RegistryApart : public StudioTest {
protected:
    // A registry with folders beneath its tables and fields, and the recording to withdraw from in
    // the folder `where` of it.
    void arrange(const fs::path& where) {
        fs::create_directories(dir / "tables/old");
        fs::create_directories(dir / "fields/a/b");
        dir.write(where / "ev.capture.jsonl", capture_with_note());
    }
    std::vector<std::string> refused(const fs::path& captures_dir) const {
        return {std::string(NOT_YOUR_RECORDING), captures_in_registry(captures_dir),
                captures_in_registry(captures_dir)};
    }
};

TEST_F(RegistryApart, ARegistryFolderAsTheCapturesFolderTakesNoWrite) {
    for (const char* where : {"", "tables", "tables/old", "fields", "fields/a/b"}) {
        SCOPED_TRACE(std::string("the captures folder: registry/") + where);
        arrange(where);
        const fs::path captures_dir = dir / where;
        const auto before = movra::test::visible_files(dir.root());
        EXPECT_EQ(try_writes(dir.root(), captures_dir, channel.first), refused(captures_dir));
        EXPECT_EQ(movra::test::visible_files(dir.root()), before);
        fs::remove(captures_dir / "ev.capture.jsonl");
    }
}

// Runs `body` in a child with a mount namespace of its own in which `from` is bind-mounted on
// `to`: its answers, or why the child may not mount ("cannot mount: ..."), joined by line feeds.
std::string with_bind_mount(const fs::path& from, const fs::path& to,
                            const std::function<std::vector<std::string>()>& body) {
    int ends[2];
    if (::pipe(ends) != 0) return "cannot mount: no pipe";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(ends[0]);
        const auto tell = [&](const std::string& text) {
            for (std::size_t done = 0; done < text.size();) {
                const ssize_t n = ::write(ends[1], text.data() + done, text.size() - done);
                if (n <= 0) break;
                done += static_cast<std::size_t>(n);
            }
            ::_exit(0);
        };
        const auto refused = [&](const char* step) {
            tell(std::string("cannot mount: ") + step + ": " + std::strerror(errno));
        };
        // As root a namespace of its own is enough; else one of a user of its own, who is root in it.
        if (::unshare(CLONE_NEWNS) != 0) {
            const uid_t uid = ::getuid();
            const gid_t gid = ::getgid();
            if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) refused("unshare");
            std::ofstream("/proc/self/setgroups") << "deny";
            std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
            std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
        }
        // Mounts made here stay here.
        if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) refused("private");
        if (::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) != 0) refused("bind");
        std::string answers;
        for (const std::string& answer : body()) answers += answer + "\n";
        tell(answers);
    }
    ::close(ends[1]);
    std::string out;
    char buffer[4096];
    for (ssize_t n; (n = ::read(ends[0], buffer, sizeof buffer)) > 0;) out.append(buffer, static_cast<std::size_t>(n));
    ::close(ends[0]);
    int status = 0;
    if (child > 0) ::waitpid(child, &status, 0);
    return out;
}

TEST_F(RegistryApart, AMountOfARegistryFolderAsTheCapturesFolderTakesNoWrite) {
    struct Case {
        const char* mounted;  // the registry's folder mounted on captures/m
        const char* beneath;  // the captures folder, beneath the mount
    };
    for (const Case c : {Case{"tables", ""}, Case{"", ""}, Case{"tables/old", ""}, Case{"fields", "a/b"}}) {
        SCOPED_TRACE(std::string("registry/") + c.mounted + " on the captures folder's m, captures m/" + c.beneath);
        arrange(fs::path(c.mounted) / c.beneath);
        const fs::path mount = captures / "m";
        fs::create_directories(mount);
        const fs::path captures_dir = mount / c.beneath;
        const auto before = movra::test::visible_files(dir.root());
        const std::string answers = with_bind_mount(
            dir / c.mounted, mount, [&] { return try_writes(dir.root(), captures_dir, channel.first); });
        if (answers.starts_with("cannot mount: ")) GTEST_SKIP() << "this test may not mount a folder here: " << answers;
        std::string expected;
        for (const std::string& answer : refused(captures_dir)) expected += answer + "\n";
        EXPECT_EQ(answers, expected);
        EXPECT_EQ(movra::test::visible_files(dir.root()), before);
        fs::remove(dir / c.mounted / c.beneath / "ev.capture.jsonl");
    }
}

}  // namespace
}  // namespace movra::studio::test
