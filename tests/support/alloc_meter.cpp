/*
 * Replaces the global operator new and delete so that every allocation made through operator new
 * adds one to a count and the requested size to a byte total, both kept per thread. AllocMeter
 * copies that thread's total when it is made, and taken() subtracts the copy from the current
 * total. Memory comes from malloc, or from aligned_alloc when the alignment is larger than
 * max_align_t. Every form of delete returns it with free, which takes blocks from either.
 */
#include "support/alloc_meter.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace movra::test {
namespace {

// Per thread, so that tests on other threads never disturb a measurement.
thread_local Allocations total;

// Counts the requested size, before any rounding below, and counts before trying to allocate.
void* allocate_or_null(std::size_t size, std::align_val_t align = std::align_val_t{alignof(std::max_align_t)}) {
    ++total.count;
    total.bytes += size;
    // Example of the rounding below: size 10 with alignment 64 gives (10 + 63) / 64 * 64 = 64
    // bytes, and size 0 is first raised to 1, so it also gives 64.
    const auto alignment = static_cast<std::size_t>(align);
    // malloc(0) may answer null, which callers would read as failure, so zero bytes are asked for
    // as one.
    if (alignment <= alignof(std::max_align_t)) return std::malloc(size == 0 ? 1 : size);
    // aligned_alloc wants a size that is a multiple of the alignment.
    return std::aligned_alloc(alignment, (std::max<std::size_t>(size, 1) + alignment - 1) / alignment * alignment);
}

// The throwing forms of new come here; the nothrow forms call allocate_or_null directly and hand
// back its null.
void* allocate(std::size_t size, std::align_val_t align = std::align_val_t{alignof(std::max_align_t)}) {
    if (void* p = allocate_or_null(size, align)) return p;
    throw std::bad_alloc();
}

}  // namespace

// Copies the total of the thread that builds the meter, so taken() gives meaningful numbers only
// when called on that same thread.
AllocMeter::AllocMeter() : start_(total) {}

// Example: a start of {5, 120} with a current total of {8, 200} gives {3, 80}.
Allocations AllocMeter::taken() const { return {total.count - start_.count, total.bytes - start_.bytes}; }

}  // namespace movra::test

// Every form of new and delete is replaced, so that no pair mixes these with the library's own.
void* operator new(std::size_t size) { return movra::test::allocate(size); }
// Array forms are counted the same way as single objects.
void* operator new[](std::size_t size) { return movra::test::allocate(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return movra::test::allocate_or_null(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return movra::test::allocate_or_null(size); }
void* operator new(std::size_t size, std::align_val_t align) { return movra::test::allocate(size, align); }
void* operator new[](std::size_t size, std::align_val_t align) { return movra::test::allocate(size, align); }
void* operator new(std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return movra::test::allocate_or_null(size, align);
}
void* operator new[](std::size_t size, std::align_val_t align, const std::nothrow_t&) noexcept {
    return movra::test::allocate_or_null(size, align);
}
// free releases both malloc and aligned_alloc blocks, so each delete ignores any size and
// alignment it is passed.
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t, const std::nothrow_t&) noexcept { std::free(p); }
