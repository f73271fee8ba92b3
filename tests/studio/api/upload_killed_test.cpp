// An upload killed with SIGKILL while its file is written: the Recordings list never shows a file
// cut short, and the next start leaves nothing of it behind.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "studio/api/recordings.hpp"
#include "support/studio_fixture.hpp"
#include "support/wait.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::studio::test {
namespace {

class UploadKilled : public StudioTest {
protected:
    // A recording of about 40 MB: a header, then blank lines (no longer than a capture line may
    // be), which the check passes over quickly, so that most of an upload's time is its writing.
    static std::string large_capture() {
        std::string text =
            R"({"type":"header","format":"movra-capture","version":1,"tool":"t","host":"linux","started":"2025-03-07T14:05:09Z","device":{"name":"Bike","company_id":"0059","services":[]},"gatt":[]})";
        text.append("\n");
        for (int line = 0; line < 640; ++line) text.append(64u << 10, ' ').append("\n");
        text.append(R"({"type":"packet","t":0,"kind":"adv","mfr":"59009600"})").append("\n");
        return text;
    }

    // How many entries the captures folder holds, under any name.
    std::size_t entries() const {
        auto listed = os::list_folder(captures.root());
        return listed ? listed->size() : 0;
    }
};

TEST_F(UploadKilled, NoKilledUploadLeavesAListedFileCutShort) {
    make();
    const std::string capture = large_capture();
    std::mt19937 random(42);
    std::uniform_int_distribution<int> moment(0, 20);
    for (int round = 0; round < 10; ++round) {
        const std::size_t before = entries();
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            (void)api_capture_upload(*studio, UploadReq{"ride " + std::to_string(round), capture});
            ::_exit(0);
        }
        // The writing has begun once the folder holds a file; the kill comes a random moment later.
        EXPECT_TRUE(movra::test::wait_until([&] { return entries() > before; })) << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(moment(random)));  // the crash's moment, not a wait
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        // Every recording listed is whole, and opens.
        for (const CaptureFile& file : list_recordings(captures.root(), dir.root())) {
            EXPECT_EQ(os::read_file(file.path).value_or("(unreadable)").size(), capture.size())
                << round << ": " << file.path;
            EXPECT_TRUE(studio->open_capture(file.path)) << round << ": " << file.path;
        }
    }
    // A new start clears what the killed uploads left: only whole recordings remain.
    make();
    for (const auto& entry : std::filesystem::directory_iterator(captures.root())) {
        EXPECT_FALSE(os::is_temporary_name(entry.path().filename().native())) << entry.path();
        EXPECT_EQ(entry.file_size(), capture.size()) << entry.path();
    }
}

}  // namespace
}  // namespace movra::studio::test
