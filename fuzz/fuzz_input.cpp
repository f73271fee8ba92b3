/*
 * Prints which check a fuzz target found broken, then aborts the process.
 */
#include "fuzz_input.hpp"

#include <cstdio>
#include <cstdlib>

namespace movra::fuzz {

void broken(const char* what) {
    std::fprintf(stderr, "fuzz check failed: %s\n", what);
    std::abort();
}

}  // namespace movra::fuzz
