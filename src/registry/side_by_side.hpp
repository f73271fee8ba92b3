#pragma once
// Independent pieces of one job (tables to compile, tables to check) taken by the calling thread
// and a few threads of its own, each piece whole on one thread. The threads end before the call
// returns; callers keep each piece's result in its own slot and join them in order, so the
// outcome is the one a single thread would give.

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace movra::registry {

// More threads than this buy little for a registry's files and captures.
inline constexpr unsigned MAX_SIDE_BY_SIDE_THREADS = 8;

// The CPUs this thread may run on (its affinity mask, inherited by the threads it starts), which
// may be fewer than the machine has: more threads than these only wait for each other.
inline unsigned usable_cpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return static_cast<unsigned>(CPU_COUNT(&set));
    return std::max(1u, std::thread::hardware_concurrency());
}

// Threads for `count` pieces: one for every `per_thread` of them (the calling thread for fewer),
// at most `most` and the CPUs this thread may use. A thread costs its start and, in a fresh
// process, the first touch of its memory: small pieces pay for it only in numbers.
inline std::size_t threads_for(std::size_t count, std::size_t per_thread, unsigned most) {
    const unsigned cores = usable_cpus();
    return std::clamp<std::size_t>(count / std::max<std::size_t>(per_thread, 1), 1, std::min(cores, most));
}

// Memory that pieces working side by side may hold at once, in bytes: a piece waits for its share
// until the others have given back enough, and a piece alone gets its share however large, so
// that no piece waits forever.
class MemoryBudget {
public:
    explicit MemoryBudget(std::size_t bytes) : limit_(bytes) {}

    // Holds `bytes` of the budget while it lives.
    class Share {
    public:
        Share(MemoryBudget& budget, std::size_t bytes) : budget_(budget), bytes_(bytes) { budget_.take(bytes_); }
        ~Share() { budget_.give_back(bytes_); }
        Share(const Share&) = delete;
        Share& operator=(const Share&) = delete;

    private:
        MemoryBudget& budget_;
        std::size_t bytes_;
    };

private:
    void take(std::size_t bytes) {
        std::unique_lock lock(mutex_);
        freed_.wait(lock, [&] { return held_ == 0 || (held_ <= limit_ && bytes <= limit_ - held_); });
        held_ += bytes;
    }
    void give_back(std::size_t bytes) {
        {
            std::lock_guard lock(mutex_);
            held_ -= bytes;
        }
        freed_.notify_all();
    }

    std::mutex mutex_;
    std::condition_variable freed_;
    std::size_t limit_;
    std::size_t held_ = 0;
};

// How much of the memory budget a capture's replay is taken to hold while it runs: half its text
// (VALUES_SHARE_OF_TEXT), a bound for any capture, unless the shares are learned. Learned shares
// come from replays that have ended: twice the most any of them kept for each byte of its text
// (captures of one registry are mostly alike, not all), and a replay's own room beside (its
// buffers, its core), never more than half the text. After the first, the others are replayed
// more at a time.
class ReplayShares {
public:
    static constexpr std::size_t VALUES_SHARE_OF_TEXT = 2;
    static constexpr std::size_t PER_REPLAY = 256 * 1024;
    static constexpr double MARGIN = 2.0;
    // Replays of less text say too little of what the others keep.
    static constexpr std::size_t LEARN_FROM = 1024 * 1024;

    explicit ReplayShares(bool learn) : learn_(learn) {}

    std::size_t of(std::size_t text) const {
        const std::size_t bound = text / VALUES_SHARE_OF_TEXT;
        const double kept = most_kept_.load(std::memory_order_relaxed);
        if (!learn_ || kept < 0) return bound;
        return std::min(bound, static_cast<std::size_t>(static_cast<double>(text) * kept * MARGIN) + PER_REPLAY);
    }

    // A replay of `text` bytes ended holding `kept` bytes of values.
    void ended(std::size_t text, std::size_t kept) {
        if (!learn_ || text < LEARN_FROM) return;
        const double ratio = static_cast<double>(kept) / static_cast<double>(text);
        double seen = most_kept_.load(std::memory_order_relaxed);
        while (ratio > seen && !most_kept_.compare_exchange_weak(seen, ratio, std::memory_order_relaxed)) {
        }
    }

private:
    bool learn_;
    std::atomic<double> most_kept_{-1.0};  // none ended yet
};

// The memory budget of a check's replays: twice the largest capture less the program's own
// memory (`own`, 0 when unknown) is what they may hold together. Where that leaves them more than
// the largest capture, the shares are learned; otherwise the budget is the largest capture, each
// replay holding half its text, so that two of the largest still go side by side (the program's own
// memory then being most of the peak whatever is done).
struct ReplayPlan {
    std::size_t limit = 0;
    bool learn = false;
};
inline ReplayPlan plan_replays(std::size_t largest, std::size_t own) {
    if (own == 0 || largest > SIZE_MAX / 2 || own >= 2 * largest) return {largest, false};
    const std::size_t room = 2 * largest - own;
    if (room <= largest) return {largest, false};
    return {room, true};
}

// Calls piece(i) once for every i below `count`, on up to `most` threads.
template <typename Piece>
void side_by_side(std::size_t count, const Piece& piece, std::size_t most = MAX_SIDE_BY_SIDE_THREADS) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) piece(i);
    };
    const std::size_t wanted =
        std::min<std::size_t>({usable_cpus(), MAX_SIDE_BY_SIDE_THREADS, std::max<std::size_t>(most, 1), count});
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < wanted; ++t) {
        // Where no more threads can be had, fewer do the work.
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            break;
        }
    }
    work();
}

// Two jobs one after the other on the same `threads` threads (the calling one included), started
// once: first(i) for every i below `first_count`; then, once every one of those has returned,
// between() once, on one of the threads; then second(j) for every j below `second_count`.
template <typename First, typename Between, typename Second>
void side_by_side_then(std::size_t threads, std::size_t first_count, const First& first, const Between& between,
                       std::size_t second_count, const Second& second) {
    std::atomic<std::size_t> next_first{0};
    std::atomic<std::size_t> next_second{0};
    const auto completion = [&]() noexcept { between(); };
    std::barrier sync(static_cast<std::ptrdiff_t>(std::max<std::size_t>(threads, 1)), completion);
    const auto work = [&] {
        for (std::size_t i; (i = next_first.fetch_add(1)) < first_count;) first(i);
        sync.arrive_and_wait();
        for (std::size_t j; (j = next_second.fetch_add(1)) < second_count;) second(j);
    };
    std::vector<std::jthread> helpers;
    for (std::size_t t = 1; t < threads; ++t) {
        // Where no more threads can be had, fewer do the work: the missing ones are not waited for.
        try {
            helpers.emplace_back(work);
        } catch (const std::system_error&) {
            for (; t < threads; ++t) sync.arrive_and_drop();
            break;
        }
    }
    work();
}

}  // namespace movra::registry
