#include "studio/api/worker_priority.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "os/process_memory.hpp"

namespace movra::studio {

void run_below_serving() {
    thread_local bool lowered = false;
    if (lowered) return;
    lowered = true;
    const auto self = static_cast<id_t>(::gettid());
    errno = 0;
    const int now = ::getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) return;
    // A failure leaves the thread as it was: the work still gets done, only less politely.
    (void)::setpriority(PRIO_PROCESS, self, std::min(now + WORKER_NICENESS, 19));
}

void after_long_work() { os::give_back_free_memory(); }

}  // namespace movra::studio
