// Pieces of a job on a few threads: every piece once, and for two jobs on the same threads, the
// step between them once, after every piece of the first and before any of the second.

#include "registry/side_by_side.hpp"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

namespace movra::registry {
namespace {

TEST(SideBySide, ThreadsFollowTheWorkUpToALimit) {
    const std::size_t cores = usable_cpus();
    struct Case {
        std::size_t count;
        std::size_t per_thread;
        unsigned most;
        std::size_t threads;
    };
    const Case cases[] = {
        {0, 32, 4, 1},
        {31, 32, 4, 1},
        {64, 32, 4, std::min<std::size_t>(2, cores)},
        {500, 32, 4, std::min<std::size_t>(4, cores)},
        {500, 32, 1, 1},
        {10, 0, 8, std::min<std::size_t>(8, cores)},  // no per-thread size: one thread a piece
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.count << " pieces, " << c.per_thread << " a thread, at most " << c.most);
        EXPECT_EQ(threads_for(c.count, c.per_thread, c.most), c.threads);
    }
}

// In a child allowed `allowed` of the CPUs this process may use: whether the threads of a job
// follow that mask rather than the machine's cores.
bool threads_follow_mask(int allowed) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    if (sched_getaffinity(0, sizeof mine, &mine) != 0) return false;
    const pid_t child = fork();
    if (child == 0) {
        cpu_set_t narrow;
        CPU_ZERO(&narrow);
        for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < allowed; ++cpu) {
            if (CPU_ISSET(cpu, &mine)) {
                CPU_SET(cpu, &narrow);
                ++taken;
            }
        }
        if (sched_setaffinity(0, sizeof narrow, &narrow) != 0) _exit(2);
        const bool ok = usable_cpus() == static_cast<unsigned>(allowed) &&
                        threads_for(1000, 1, MAX_SIDE_BY_SIDE_THREADS) == static_cast<std::size_t>(allowed);
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child) return false;
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST(SideBySide, ThreadsFollowTheCpusTheProcessMayUseNotTheMachines) {
    cpu_set_t mine;
    CPU_ZERO(&mine);
    ASSERT_EQ(sched_getaffinity(0, sizeof mine, &mine), 0);
    for (int allowed : {1, 2}) {
        if (CPU_COUNT(&mine) < allowed) continue;
        EXPECT_TRUE(threads_follow_mask(allowed)) << allowed << " CPUs allowed";
    }
}

TEST(SideBySide, TheStepBetweenTwoJobsComesAfterEveryPieceOfTheFirstAndBeforeAnyOfTheSecond) {
    for (std::size_t threads : {1, 2, 3, 8}) {
        for (std::size_t first_count : {0, 1, 200}) {
            for (std::size_t second_count : {0, 1, 300}) {
                SCOPED_TRACE(testing::Message() << threads << " threads, " << first_count << " then " << second_count);
                std::vector<std::atomic<int>> first(first_count), second(second_count);
                std::atomic<std::size_t> first_done{0};
                std::atomic<int> betweens{0};
                std::size_t done_at_between = 0;
                std::atomic<std::size_t> second_before_between{0};
                side_by_side_then(
                    threads, first_count,
                    [&](std::size_t i) {
                        first[i].fetch_add(1);
                        first_done.fetch_add(1);
                    },
                    [&] {
                        done_at_between = first_done.load();
                        betweens.fetch_add(1);
                    },
                    second_count,
                    [&](std::size_t j) {
                        second[j].fetch_add(1);
                        if (betweens.load() != 1) second_before_between.fetch_add(1);
                    });
                EXPECT_EQ(betweens.load(), 1);
                EXPECT_EQ(done_at_between, first_count);
                EXPECT_EQ(second_before_between.load(), 0u);
                EXPECT_TRUE(std::all_of(first.begin(), first.end(), [](const auto& n) { return n.load() == 1; }));
                EXPECT_TRUE(std::all_of(second.begin(), second.end(), [](const auto& n) { return n.load() == 1; }));
            }
        }
    }
}

TEST(MemoryBudget, SharesHeldAtOnceStayWithinTheLimitAndOneAloneMayExceedIt) {
    constexpr std::size_t LIMIT = 10;
    MemoryBudget budget(LIMIT);
    std::atomic<std::size_t> held{0};
    std::atomic<std::size_t> most{0};
    std::atomic<bool> large_not_alone{false};
    std::atomic<int> pieces{0};
    // Shares of 3 to 7 and one of 15, past the limit, taken by several threads at once.
    const auto work = [&](std::size_t thread) {
        for (std::size_t k = 0; k < 200; ++k) {
            const std::size_t size = thread == 0 && k == 100 ? 15 : 3 + (thread + k) % 5;
            MemoryBudget::Share share(budget, size);
            const std::size_t now = held.fetch_add(size) + size;
            if (size > LIMIT && now != size) large_not_alone = true;
            if (size <= LIMIT) {
                std::size_t seen = most.load();
                while (now > seen && !most.compare_exchange_weak(seen, now)) {
                }
            }
            ++pieces;
            held.fetch_sub(size);
        }
    };
    std::vector<std::jthread> threads;
    for (std::size_t t = 0; t < 6; ++t) threads.emplace_back(work, t);
    threads.clear();
    EXPECT_EQ(pieces.load(), 6 * 200);
    EXPECT_LE(most.load(), LIMIT);
    EXPECT_FALSE(large_not_alone.load());
}

// The budget of a check's replays: twice the largest capture less the program's own memory where
// that is more than the largest capture (shares then learned), else the largest capture with half
// of each capture's text as its share.
TEST(ReplayPlan, LearnsSharesOnlyWhereTheRoomLeftIsMoreThanTheLargestCapture) {
    constexpr std::size_t MiB = 1024 * 1024;
    struct Case {
        std::size_t largest, own, limit;
        bool learn;
    };
    const Case cases[] = {
        {10 * MiB, 7 * MiB, 13 * MiB, true},   // ten-hour captures: room for more than two
        {4 * MiB, 7 * MiB, 4 * MiB, false},    // four-hour ones: the program is most of the peak
        {10 * MiB, 10 * MiB, 10 * MiB, false},  // the room left is just the largest capture
        {10 * MiB, 0, 10 * MiB, false},        // the program's own memory unknown
        {10 * MiB, 30 * MiB, 10 * MiB, false},  // a program larger than both captures
        {0, 7 * MiB, 0, false},                 // no capture
        {SIZE_MAX, 7 * MiB, SIZE_MAX, false},   // no doubling past the largest size
    };
    for (const Case& c : cases) {
        const ReplayPlan plan = plan_replays(c.largest, c.own);
        EXPECT_EQ(plan.limit, c.limit) << c.largest << " " << c.own;
        EXPECT_EQ(plan.learn, c.learn) << c.largest << " " << c.own;
    }
}

// A share is half the text until a replay of a megabyte or more has ended, then twice the most
// that any such replay kept for each byte of text, a replay's own room beside, never more than half.
TEST(ReplayShares, LearnFromEndedReplaysOfAMegabyteOrMore) {
    constexpr std::size_t MiB = 1024 * 1024;
    ReplayShares learned(true);
    EXPECT_EQ(learned.of(10 * MiB), 5 * MiB);
    learned.ended(MiB / 2, MiB / 2);  // too short to say
    EXPECT_EQ(learned.of(10 * MiB), 5 * MiB);
    learned.ended(20 * MiB, MiB);  // a twentieth
    EXPECT_EQ(learned.of(10 * MiB), MiB + ReplayShares::PER_REPLAY);
    learned.ended(16 * MiB, 2 * MiB);  // an eighth: the most so far counts
    EXPECT_EQ(learned.of(4 * MiB), MiB + ReplayShares::PER_REPLAY);
    learned.ended(4 * MiB, 0);  // less is not taken over more
    EXPECT_EQ(learned.of(4 * MiB), MiB + ReplayShares::PER_REPLAY);
    EXPECT_EQ(learned.of(256 * 1024), 128 * 1024);  // never above half the text
    learned.ended(2 * MiB, MiB);  // half the text: half it is
    EXPECT_EQ(learned.of(10 * MiB), 5 * MiB);

    ReplayShares fixed(false);
    fixed.ended(10 * MiB, 0);
    EXPECT_EQ(fixed.of(10 * MiB), 5 * MiB);
}

}  // namespace
}  // namespace movra::registry
