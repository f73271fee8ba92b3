#pragma once
// Independent pieces of one job (tables to compile, tables to check) taken by the calling thread
// and a few threads of its own, each piece whole on one thread. The threads end before the call
// returns; callers keep each piece's result in its own slot and join them in order, so the
// outcome is the one a single thread would give.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <system_error>
#include <thread>
#include <vector>

namespace movra::registry {

// More threads than this buy little for a registry's files and captures.
inline constexpr unsigned MAX_SIDE_BY_SIDE_THREADS = 8;

// Calls piece(i) once for every i below `count`, on up to MAX_SIDE_BY_SIDE_THREADS threads.
template <typename Piece>
void side_by_side(std::size_t count, const Piece& piece) {
    std::atomic<std::size_t> next{0};
    const auto work = [&] {
        for (std::size_t i; (i = next.fetch_add(1)) < count;) piece(i);
    };
    const std::size_t wanted =
        std::min<std::size_t>({std::max(1u, std::thread::hardware_concurrency()), MAX_SIDE_BY_SIDE_THREADS, count});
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

}  // namespace movra::registry
