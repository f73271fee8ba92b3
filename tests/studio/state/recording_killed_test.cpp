// A recorder killed with SIGKILL in the middle of a recording: the file it leaves reads back
// whole, holding every line it had recorded, and at most the one being written is missing.

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <new>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capture/read.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/state/studio.hpp"
#include "support/registry_dir.hpp"
#include "support/wait.hpp"

namespace movra::studio {
namespace {

constexpr const char* BIKE = "AA:00:00:00:00:01";

// Records adverts and notes until it is killed; `recorded` counts the lines already kept.
[[noreturn]] void record_forever(const std::filesystem::path& registry, const std::filesystem::path& captures,
                                 std::atomic<std::uint64_t>& recorded) {
    auto studio = Studio::create({registry, captures, Clocks::system(), ble::command_channel().first});
    studio->on_advert(ble::Advert{BIKE, {0x59, 0x00, 0x01, 0x02, 0x03, 0x04}, {}, "Bike", {}, std::nullopt});
    if (!api_session(*studio, {.device_id = BIKE}) || !api_record_start(*studio, {})) ::_exit(2);
    for (std::uint64_t i = 0;; ++i) {
        const auto low = static_cast<std::uint8_t>(i);
        studio->on_advert(ble::Advert{BIKE, {0x59, 0x00, low, 0x00, 0x03, 0x04}, {}, std::nullopt, {}, std::nullopt});
        if (!api_note(*studio, {"n=" + std::to_string(i) + " " + std::string(200, 'x')})) ::_exit(3);
        recorded.store(2 * (i + 1));
    }
}

TEST(RecordingKilled, TheFileReadsBackWithEveryLineRecordedBeforeTheKill) {
    movra::test::RegistryDir registry;
    movra::test::TempDir captures{"movra-captures"};
    registry.field({});
    void* shared = ::mmap(nullptr, sizeof(std::atomic<std::uint64_t>), PROT_READ | PROT_WRITE,
                          MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(shared, MAP_FAILED);
    auto* recorded = new (shared) std::atomic<std::uint64_t>(0);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) record_forever(registry.root(), captures.root(), *recorded);

    EXPECT_TRUE(movra::test::wait_until([&] { return recorded->load() >= 3000; }));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    const std::uint64_t acknowledged = recorded->load();
    ::munmap(shared, sizeof(std::atomic<std::uint64_t>));

    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(captures.root()))
        if (entry.path().string().ends_with(".capture.jsonl")) files.push_back(entry.path());
    ASSERT_EQ(files.size(), 1u);
    auto lines = capture::read_capture(files.front());
    ASSERT_TRUE(lines) << lines.error();
    // The header, every acknowledged line, and perhaps the advert and note of the round that was
    // under way (the count moves once per round).
    EXPECT_GE(lines->size(), 1 + acknowledged);
    EXPECT_LE(lines->size(), 3 + acknowledged);
    for (std::size_t i = 1; i < lines->size(); ++i)
        EXPECT_EQ(std::holds_alternative<capture::Note>((*lines)[i]), i % 2 == 0) << i;
}

}  // namespace
}  // namespace movra::studio
