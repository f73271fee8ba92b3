#include "os/process_memory.hpp"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string_view>

#include "os/file.hpp"

namespace movra::os {

namespace {

// From this size on a block is mapped on its own. Fixed, so that the heap does not raise it after
// a large block is freed (it would, up to 32 MiB, and then keep such blocks in its arenas).
constexpr int OWN_MAPPING_FROM = 1024 * 1024;

}  // namespace

std::size_t resident_bytes() {
    const auto statm = read_prefix("/proc/self/statm", 128);
    if (!statm || statm->empty()) return 0;
    // "size resident shared ...", in pages.
    const std::string_view fields(*statm);
    const std::size_t space = fields.find(' ');
    if (space == std::string_view::npos) return 0;
    const std::string_view rest = fields.substr(space + 1);
    std::size_t pages = 0;
    const auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), pages);
    const long page = ::sysconf(_SC_PAGESIZE);
    if (ec != std::errc() || end == rest.data() || page <= 0 || pages > SIZE_MAX / static_cast<std::size_t>(page))
        return 0;
    return pages * static_cast<std::size_t>(page);
}

void bound_heap(unsigned arenas) {
    // A failure leaves the heap as it was: the program runs the same, only larger.
    (void)::mallopt(M_ARENA_MAX, static_cast<int>(std::clamp(arenas, 1u, 64u)));
    (void)::mallopt(M_MMAP_THRESHOLD, OWN_MAPPING_FROM);
}

void give_back_free_memory() { (void)::malloc_trim(0); }

}  // namespace movra::os
