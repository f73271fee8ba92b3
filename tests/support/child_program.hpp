#pragma once
// A program run as a child process by a test or a benchmark: its environment is this process's
// with some names removed and others set, and its standard output is read line by line. A child
// still running when the object goes is killed and reaped, and it dies with this process should
// that crash, so none is left behind.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movra::test {

struct ChildOptions {
    std::filesystem::path program;
    std::vector<std::string> args;  // after the program's own name
    std::vector<std::string> unset;
    std::vector<std::pair<std::string, std::string>> set;
    bool quiet = false;  // its standard error goes nowhere
};

class ChildProgram {
public:
    // Starts the program; `started()` says whether it could be.
    explicit ChildProgram(const ChildOptions& options);
    ~ChildProgram();
    ChildProgram(const ChildProgram&) = delete;
    ChildProgram& operator=(const ChildProgram&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The next line of standard output without its line feed, within the deadline; else why not
    // ("no answer in time", "it ended before answering").
    std::expected<std::string, std::string> read_line(std::chrono::milliseconds deadline = std::chrono::seconds(30));
    // Sends `signal` and waits for the end: the wait status, or none when the child had gone.
    std::optional<int> stop(int signal);

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string pending_;
};

// A program that ran to its end: its wait status and all it wrote.
struct Finished {
    int status = 0;
    std::string out;
    std::string err;
};

// Runs the program to its end, its standard output and error read apart; why not when it could not
// be started or did not end within the deadline (it is killed then).
std::expected<Finished, std::string> run_to_end(const ChildOptions& options,
                                                std::chrono::milliseconds deadline = std::chrono::seconds(60));

// The port of the first "http://127.0.0.1:<port>" in `text`.
std::optional<std::uint16_t> loopback_port(std::string_view text);

// A "<name>:" entry of /proc/<pid>/status in kB (VmRSS, RssFile, RssAnon, ...).
std::optional<long> process_status_kb(pid_t pid, std::string_view name);

}  // namespace movra::test
