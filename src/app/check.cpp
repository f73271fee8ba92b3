#include "app/check.hpp"

#include <fmt/format.h>

#include "json/value.hpp"
#include "registry/evidence.hpp"
#include "registry/write_journal.hpp"
#include "registry/write_lock.hpp"
#include "json/write.hpp"
#include "text/file.hpp"

namespace movra::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SEPARATOR = ": ";

bool is_file_of(const fs::path& folder, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
    std::error_code ec;
    return fs::exists(folder / name, ec);
}

// The subject of a problem as a path inside the registry: a path under `root` loses `root`,
// "table {id}" becomes the table's file and a file of the tables folder named by its name alone
// gets its folder.
std::string locate_subject(const fs::path& root, std::string_view subject) {
    // Messages about a file the check could not open or list begin with its full path.
    for (std::string prefix : {text::display_path(root), root.string()}) {
        if (prefix.empty()) continue;
        if (!prefix.ends_with('/')) prefix += '/';
        if (subject.starts_with(prefix)) {
            subject.remove_prefix(prefix.size());
            break;
        }
    }
    if (subject.starts_with("table ")) {
        const std::string file = fmt::format("{}.yaml", subject.substr(6));
        if (is_file_of(root / "tables", file)) return "tables/" + file;
    }
    // Vectors and captures are named by their file name, which lies in the tables folder.
    if (is_file_of(root / "tables", subject)) return fmt::format("tables/{}", subject);
    return std::string(subject);
}

// A problem whose subject is not known: the subject ends at the first separator, when it begins
// with the root or there is one at all.
CheckProblem locate(const fs::path& root, std::string_view problem) {
    for (std::string prefix : {text::display_path(root), root.string()}) {
        if (prefix.empty()) continue;
        if (!prefix.ends_with('/')) prefix += '/';
        if (problem.starts_with(prefix)) {
            problem.remove_prefix(prefix.size());
            break;
        }
    }
    const std::size_t end = problem.find(SEPARATOR);
    if (end == std::string_view::npos) return {"", std::string(problem)};
    return {locate_subject(root, problem.substr(0, end)), std::string(problem.substr(end + SEPARATOR.size()))};
}

// Control characters written as escapes, so that a name cannot move the cursor, clear the line or
// start a line of its own on a terminal.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += c;
        }
    }
    return out;
}

std::string summary_line(const registry::EvidenceReport& report) {
    const std::size_t problems = report.problems.size();
    return fmt::format("{} tables, {} captures, {} vector files checked: {} {}", report.tables, report.captures,
                       report.vector_files, problems, problems == 1 ? "problem" : "problems");
}

// A save cut by a kill is undone first, as the next start would: the check judges the registry
// the program would load. Only then is the write lock taken, so that a check of a registry no
// program writes to leaves no file behind.
std::expected<void, std::string> recover(const fs::path& root) {
    if (!registry::has_write_journal(root)) return {};
    auto recovered = registry::recover_cut_write(root, registry::WRITE_LOCK_WAIT);
    if (!recovered) return std::unexpected(std::move(recovered.error()));
    if (*recovered == registry::Recovery::Busy) return std::unexpected(std::string(registry::WRITE_LOCK_BUSY));
    return {};
}

}  // namespace

std::vector<CheckProblem> locate_problems(const fs::path& root, const std::vector<std::string>& problems) {
    return locate_problems(root, problems, std::vector<std::size_t>(problems.size(), std::string::npos));
}

std::vector<CheckProblem> locate_problems(const fs::path& root, const std::vector<std::string>& problems,
                                          const std::vector<std::size_t>& subjects) {
    std::vector<CheckProblem> located;
    located.reserve(problems.size());
    for (std::size_t i = 0; i < problems.size(); ++i) {
        const std::string_view problem = problems[i];
        const std::size_t subject = i < subjects.size() ? subjects[i] : std::string::npos;
        if (subject == std::string::npos || subject + SEPARATOR.size() > problem.size()) {
            located.push_back(locate(root, problem));
        } else {
            located.push_back({locate_subject(root, problem.substr(0, subject)),
                               std::string(problem.substr(subject + SEPARATOR.size()))});
        }
    }
    return located;
}

CheckOutcome run_check(const fs::path& root, bool json, bool named) {
    CheckOutcome outcome;
    std::error_code ec;
    // Said once, rather than as one missing folder after another inside it.
    if (!fs::is_directory(root, ec)) {
        outcome.exit_code = 2;
        outcome.error = named ? fmt::format("No registry at {}.\n", printable(text::display_path(root)))
                              : fmt::format("No registry at {}: give --registry DIR.\n",
                                            printable(text::display_path(root)));
        return outcome;
    }
    registry::EvidenceReport report;
    if (auto recovered = recover(root); !recovered)
        report.problems.push_back(std::move(recovered.error()));
    else
        report = registry::check_registry_evidence(root, registry::Loading::WhatLoads);
    const auto problems = locate_problems(root, report.problems, report.subjects);
    outcome.exit_code = problems.empty() ? 0 : 1;
    if (json) {
        json::Array listed;
        for (const CheckProblem& problem : problems)
            listed.push_back(json::object({{"path", problem.path}, {"message", problem.message}}));
        json::Array lines(report.lines.begin(), report.lines.end());
        outcome.output = json::to_text(json::object({
                             {"registry", text::display_path(root)},
                             {"ok", problems.empty()},
                             {"problems", std::move(listed)},
                             {"tables", report.tables},
                             {"captures", report.captures},
                             {"vector_files", report.vector_files},
                             {"summary", summary_line(report)},
                             {"report", std::move(lines)},
                         })) +
                         "\n";
        return outcome;
    }
    for (const CheckProblem& problem : problems) {
        outcome.output += problem.path.empty() ? printable(problem.message)
                                               : fmt::format("{}: {}", printable(problem.path), printable(problem.message));
        outcome.output += '\n';
    }
    outcome.output += summary_line(report) + "\n";
    return outcome;
}

}  // namespace movra::app
