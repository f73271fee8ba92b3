#pragma once
// Long work (checks, saves, solves, replays, capture answers) runs below the threads that serve
// requests, so that the state, the devices and the event streams are answered first when the CPUs
// are busy.

namespace movra::studio {

// How much nicer than the threads that serve requests long work runs: under contention it gets
// about a tenth of their share, alone it runs at full speed.
inline constexpr int WORKER_NICENESS = 10;

// Lowers the calling thread's priority by WORKER_NICENESS, once per thread. Linux keeps the nice
// value per thread and a thread starts with its parent's, so the helper threads of a check inherit
// it. For threads that run nothing but long work: without privilege it cannot be raised again.
void run_below_serving();

// Called at the end of each piece of long work, on its thread: what it freed is given back to the
// system, so that the service returns to about its idle size after a check, solve or save of large
// inputs rather than keep their peak.
void after_long_work();

}  // namespace movra::studio
