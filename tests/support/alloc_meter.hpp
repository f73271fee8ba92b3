#pragma once
// Counts what the calling thread allocates with operator new, so that a test can show a cost
// growing in proportion to its input without timing anything.

#include <cstddef>

namespace movra::test {

struct Allocations {
    std::size_t count = 0;
    std::size_t bytes = 0;
};

// What this thread has allocated since the meter was made.
class AllocMeter {
public:
    AllocMeter();
    Allocations taken() const;

private:
    Allocations start_;
};

}  // namespace movra::test
