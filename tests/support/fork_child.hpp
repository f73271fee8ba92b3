#pragma once
// Runs a piece of a test in a forked child, so that it can be killed at a chosen moment.

#include <sys/wait.h>
#include <unistd.h>

namespace movra::test {

// Runs `body` in a child process and waits for it; the child's wait status. The child ends with
// _exit(0) after `body`, or however `body` ends it (a SIGKILL it raises at a chosen moment).
template <class Body>
int in_child(Body body) {
    const pid_t child = ::fork();
    if (child == 0) {
        body();
        ::_exit(0);
    }
    int status = -1;
    if (child > 0) ::waitpid(child, &status, 0);
    return status;
}

}  // namespace movra::test
