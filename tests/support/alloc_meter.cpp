#include "support/alloc_meter.hpp"

#include <cstdlib>
#include <new>

namespace movra::test {
namespace {

// Per thread, so that tests on other threads never disturb a measurement.
thread_local Allocations total;

void* allocate(std::size_t size) {
    ++total.count;
    total.bytes += size;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}

}  // namespace

AllocMeter::AllocMeter() : start_(total) {}

Allocations AllocMeter::taken() const { return {total.count - start_.count, total.bytes - start_.bytes}; }

}  // namespace movra::test

void* operator new(std::size_t size) { return movra::test::allocate(size); }
void* operator new[](std::size_t size) { return movra::test::allocate(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
