/*
 * Runs other programs as child processes with fork and execve. run_to_end collects a child's
 * stdout and stderr until both close or a deadline passes, then reaps it. ChildProgram keeps a
 * child running, reads its stdout line by line, and kills and reaps it when destroyed. ExecLists
 * builds every argument and environment list before fork, so the child only duplicates descriptors
 * and execs. loopback_port and process_status_kb parse a child's printed URL and its /proc status
 * file.
 */
#include "support/child_program.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <fstream>

extern char** environ;

namespace movra::test {

namespace {

// The pointers point into the strings' own storage, so `texts` must not change while the list is
// in use. The trailing null ends the list as execve requires.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> p;
    for (auto& t : texts) p.push_back(t.data());
    p.push_back(nullptr);
    return p;
}

// This process's environment less `unset` and with `set`.
std::vector<std::string> child_environment(const ChildOptions& options) {
    // Names in `set` are also dropped from the inherited entries, so each appears once with its
    // new value. Example: PATH=/bin and FOO=1, with set {FOO, 2}, give PATH=/bin then FOO=2.
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string_view entry = *e;
        // An entry without '=' is matched on its whole text.
        std::string_view name = entry.substr(0, entry.find('='));
        auto named = [&](std::string_view n) { return n == name; };
        if (std::ranges::any_of(options.unset, named)) continue;
        if (std::ranges::any_of(options.set, [&](const auto& pair) { return named(pair.first); })) continue;
        env.emplace_back(entry);
    }
    for (const auto& [name, value] : options.set) env.push_back(name + "=" + value);
    return env;
}

// The argument and environment lists execve takes, made before fork: nothing may allocate
// between fork and exec. Pinned in place, as the pointer lists point into the texts.
class ExecLists {
public:
    // args_ and env_ are declared before argv_ and envp_, so they are built first and the pointer
    // lists point into finished strings.
    explicit ExecLists(const ChildOptions& options)
        : args_(arguments(options)), env_(child_environment(options)), argv_(pointers(args_)), envp_(pointers(env_)) {}
    ExecLists(const ExecLists&) = delete;
    ExecLists& operator=(const ExecLists&) = delete;

    // In the child just forked from `parent`: dies with it, writes to `out` (and `err` when not
    // negative) and becomes the program; never returns. Only calls safe between fork and exec.
    [[noreturn]] void exec_child(pid_t parent, int out, int err) const {
        // The kernel sends SIGKILL to this child once its parent dies.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died before prctl ran, that signal would never come, so the child quits
        // instead.
        if (getppid() != parent) _exit(127);
        // The copies dup2 makes do not carry O_CLOEXEC, so they survive exec while the original
        // pipe ends close.
        dup2(out, STDOUT_FILENO);
        if (err >= 0) dup2(err, STDERR_FILENO);
        // The program must be a path, as execve does no PATH search.
        execve(argv_[0], argv_.data(), envp_.data());
        // Reached only if execve failed, with the shell's usual "could not run" status.
        _exit(127);
    }

private:
    static std::vector<std::string> arguments(const ChildOptions& options) {
        // The program path also serves as argv[0].
        std::vector<std::string> args{options.program.string()};
        args.insert(args.end(), options.args.begin(), options.args.end());
        return args;
    }

    std::vector<std::string> args_;
    std::vector<std::string> env_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

}  // namespace

std::expected<Finished, std::string> run_to_end(const ChildOptions& options, std::chrono::milliseconds deadline) {
    const ExecLists lists(options);
    int out[2];
    int err[2];
    // O_CLOEXEC keeps these ends out of any other program this process starts.
    if (pipe2(out, O_CLOEXEC) != 0) return std::unexpected(std::string("no pipe"));
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return std::unexpected(std::string("no pipe"));
    }
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid == 0) lists.exec_child(parent, out[1], err[1]);
    // The parent drops its write ends, so each read side sees end of file once the child closes or
    // exits.
    close(out[1]);
    close(err[1]);
    if (pid < 0) {
        close(out[0]);
        close(err[0]);
        return std::unexpected(std::string("it did not start"));
    }
    Finished finished;
    // Both pipes are read together, so a child that fills one pipe never blocks while the parent
    // waits on the other.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* texts[2] = {&finished.out, &finished.err};
    const auto end = std::chrono::steady_clock::now() + deadline;
    bool late = false;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            late = true;
            break;
        }
        // A poll timeout or interruption just loops round; the deadline check above is what ends
        // the wait.
        if (poll(fds, 2, static_cast<int>(left.count())) <= 0) continue;
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) continue;
            char buffer[4096];
            // End of file or an error closes that pipe. The loop ends when both are closed.
            ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n > 0) {
                texts[i]->append(buffer, static_cast<std::size_t>(n));
            } else {
                close(fds[i].fd);
                fds[i].fd = -1;  // poll leaves negative descriptors alone
            }
        }
    }
    for (const pollfd& fd : fds)
        if (fd.fd >= 0) close(fd.fd);
    // A child still running at the deadline is killed first, so waitpid below cannot block
    // forever.
    if (late) kill(pid, SIGKILL);
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) return std::unexpected(std::string("it could not be reaped"));
    if (late) return std::unexpected(std::string("it did not end in time"));
    // The raw waitpid status, read with WIFEXITED and the related macros.
    finished.status = status;
    return finished;
}

// On a pipe or fork failure it returns without setting pid_ or out_.
ChildProgram::ChildProgram(const ChildOptions& options) {
    const ExecLists lists(options);
    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    const pid_t parent = getpid();
    const pid_t pid = fork();
    // A quiet child writes stderr to /dev/null, opened in the child after fork. Otherwise it
    // shares this process's stderr.
    if (pid == 0) lists.exec_child(parent, out[1], options.quiet ? open("/dev/null", O_WRONLY) : -1);
    close(out[1]);
    if (pid < 0) {
        close(out[0]);
        return;
    }
    pid_ = pid;
    out_ = out[0];
}

// Kills and reaps a child still running, so none outlives its owner.
ChildProgram::~ChildProgram() {
    if (pid_ > 0) stop(SIGKILL);
    if (out_ >= 0) close(out_);
}

// Text after the newline stays in pending_ for the next call. Example: reading "abc\nde" returns
// "abc" and keeps "de".
std::expected<std::string, std::string> ChildProgram::read_line(std::chrono::milliseconds deadline) {
    if (out_ < 0) return std::unexpected(std::string("it did not start"));
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (pending_.find('\n') == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::unexpected(std::string("no answer in time"));
        pollfd ready{out_, POLLIN, 0};
        if (poll(&ready, 1, static_cast<int>(left.count())) <= 0) continue;
        char buffer[256];
        ssize_t n = read(out_, buffer, sizeof buffer);
        // End of file before a full line is an error; any partial text stays in pending_.
        if (n <= 0) return std::unexpected(std::string("it ended before answering"));
        pending_.append(buffer, static_cast<std::size_t>(n));
    }
    std::size_t at = pending_.find('\n');
    std::string line = pending_.substr(0, at);
    pending_.erase(0, at + 1);
    return line;
}

// Sends the signal and waits for the child to end. pid_ is cleared either way, so a second call,
// or the destructor, answers nullopt without signalling again.
std::optional<int> ChildProgram::stop(int signal) {
    if (pid_ <= 0) return std::nullopt;
    kill(pid_, signal);
    int status = 0;
    pid_t reaped = waitpid(pid_, &status, 0);
    pid_ = -1;
    if (reaped <= 0) return std::nullopt;
    return status;
}

std::optional<std::uint16_t> loopback_port(std::string_view text) {
    static constexpr std::string_view prefix = "http://127.0.0.1:";
    std::size_t at = text.find(prefix);
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + prefix.size());
    std::uint16_t port = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    if (ec != std::errc() || end == text.data()) return std::nullopt;
    return port;
}

// Reads a line such as "VmRSS:\t  1234 kB" and gives 1234. The name must be followed directly by
// ':', so "Vm" does not match "VmRSS". A missing file or name gives nullopt.
std::optional<long> process_status_kb(pid_t pid, std::string_view name) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (!line.starts_with(name) || line.size() <= name.size() || line[name.size()] != ':') continue;
        std::string_view value = std::string_view(line).substr(name.size() + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        long kb = 0;
        auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), kb);
        if (ec != std::errc() || end == value.data()) return std::nullopt;
        return kb;
    }
    return std::nullopt;
}

}  // namespace movra::test
