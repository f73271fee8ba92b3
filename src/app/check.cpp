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

CheckProblem locate(const fs::path& root, std::string_view problem) {
    // Messages about a file the check could not open or list begin with its full path.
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
    std::string_view subject = problem.substr(0, end);
    std::string message(problem.substr(end + SEPARATOR.size()));
    if (subject.starts_with("table ")) {
        const std::string file = fmt::format("{}.yaml", subject.substr(6));
        if (is_file_of(root / "tables", file)) return {"tables/" + file, std::move(message)};
    }
    // Vectors and captures are named by their file name, which lies in the tables folder.
    if (is_file_of(root / "tables", subject)) return {fmt::format("tables/{}", subject), std::move(message)};
    return {std::string(subject), std::move(message)};
}

std::string summary_line(const registry::EvidenceReport& report) {
    return fmt::format("{} tables, {} captures, {} vector files checked: {} problems", report.tables, report.captures,
                       report.vector_files, report.problems.size());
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
    std::vector<CheckProblem> located;
    located.reserve(problems.size());
    for (const std::string& problem : problems) located.push_back(locate(root, problem));
    return located;
}

CheckOutcome run_check(const fs::path& root, bool json) {
    registry::EvidenceReport report;
    std::error_code ec;
    // Said once, rather than as one missing folder after another inside it.
    if (!fs::is_directory(root, ec))
        report.problems.push_back(fmt::format("no registry folder at {}", text::display_path(root)));
    else if (auto recovered = recover(root); !recovered)
        report.problems.push_back(std::move(recovered.error()));
    else
        report = registry::check_registry_evidence(root);
    const auto problems = locate_problems(root, report.problems);
    CheckOutcome outcome;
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
        outcome.output += problem.path.empty() ? problem.message : fmt::format("{}: {}", problem.path, problem.message);
        outcome.output += '\n';
    }
    outcome.output += summary_line(report) + "\n";
    return outcome;
}

}  // namespace movra::app
