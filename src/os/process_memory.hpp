#pragma once
// The process's own memory: how much of it is resident, and the heap held to what it uses. The C
// library's heap keeps what work freed for the next work, in one arena per thread that ran it, up
// to eight arenas per CPU: after long work on large inputs the service would stay several times
// the size it has idle.

#include <cstddef>

namespace movra::os {

// The process's resident memory now, in bytes; 0 when it cannot be read. Read with plain calls:
// the C library's formatted reading would itself add to what it measures.
std::size_t resident_bytes();

// Bounds the heap to `arenas` arenas (threads beyond share them) and gives every block of a
// megabyte or more a mapping of its own, returned to the system when freed. Called once, before
// any thread starts.
void bound_heap(unsigned arenas);

// Returns the heap's free pages to the system: called at the end of long work, whose freed memory
// would otherwise stay resident in the arenas that served it.
void give_back_free_memory();

}  // namespace movra::os
