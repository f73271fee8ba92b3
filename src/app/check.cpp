#include "app/check.hpp"


#include <cerrno>

#include <fmt/format.h>

#include "json/value.hpp"
#include "registry/evidence.hpp"
#include "registry/write_journal.hpp"
#include "json/write.hpp"
#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/utf8.hpp"

namespace movra::app {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view SEPARATOR = ": ";

bool is_file_of(const fs::path& folder, std::string_view name) {
    if (name.empty() || name.find('/') != std::string_view::npos || name == "." || name == "..") return false;
    return os::status(folder / name, true).has_value();
}

// The subject of a problem as a path inside the registry: a path under `root` loses `root`,
// "table {id}" becomes the table's file and a file of the tables folder named by its name alone
// gets its folder.
std::string locate_subject(const fs::path& root, std::string_view subject) {
    // Messages about a file the check could not open or list begin with its full path.
    for (std::string prefix : {os::display_path(root), root.string()}) {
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
    for (std::string prefix : {os::display_path(root), root.string()}) {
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

bool is_bidi_control(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

// Control characters written as escapes, so that a name cannot move the cursor, clear the line,
// start a line of its own or turn the rest of the line around on a terminal: C0 and C1 controls,
// DEL, the bidirectional embeddings, overrides and isolates, and bytes that are not UTF-8.
std::string printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::size_t length = text::utf8_length_at(text, i);
        if (length == 0) {
            out += fmt::format("\\x{:02x}", byte);
            ++i;
            continue;
        }
        const std::string_view sequence = text.substr(i, length);
        i += length;
        if (length > 1) {
            char32_t c = 0;
            text::for_each_code_point(sequence, [&](char32_t point, std::size_t, std::size_t) { c = point; });
            if (c <= 0x9F || is_bidi_control(c))
                out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
            else
                out += sequence;
        } else if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte < 0x20 || byte == 0x7f) {
            out += fmt::format("\\x{:02x}", byte);
        } else {
            out += static_cast<char>(byte);
        }
    }
    return out;
}

// JSON texts are UTF-8: a name that is not is written with U+FFFD where its bytes are not.
json::Value json_text(std::string_view text) { return text::replace_invalid_utf8(text); }

std::string summary_line(const registry::EvidenceReport& report) {
    const std::size_t problems = report.problems.size();
    return fmt::format("{} tables, {} captures, {} vector files checked: {} {}", report.tables, report.captures,
                       report.vector_files, problems, problems == 1 ? "problem" : "problems");
}

// Whether a journal is there, looked at without following it; one that cannot even be looked at
// counts as there.
bool is_there(const fs::path& path) {
    auto found = os::status(path, false);
    return found || found.error().code != ENOENT;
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
    // Said once, rather than as one missing folder after another inside it.
    if (const auto found = os::status(root, true); !found || found->kind != os::Status::Kind::Folder) {
        outcome.exit_code = 2;
        outcome.error = named ? fmt::format("No registry at {}.\n", printable(os::display_path(root)))
                              : fmt::format("No registry at {}: give --registry DIR.\n",
                                            printable(os::display_path(root)));
        return outcome;
    }
    registry::EvidenceReport report = registry::check_registry_evidence(root, registry::Loading::WhatLoads);
    // A journal is a save that was cut: the next start undoes it, unless a file the save placed
    // was edited since; the check only says which and judges the files as they stand, so that a
    // journal committed by mistake fails a registry's CI rather than edit what it checks.
    if (const fs::path journal = root / registry::WRITE_JOURNAL_FILE; is_there(journal)) {
        const std::string shown = os::display_path(journal);
        const registry::CutWrite cut = registry::look_at_cut_write(root);
        const std::string why = cut.verdict == registry::CutWrite::Verdict::Edited
                                    ? cut.why
                                    : "a save was cut here; the program undoes it at its next start";
        report.problems.insert(report.problems.begin(), fmt::format("{}: {}", shown, why));
        report.subjects.insert(report.subjects.begin(), shown.size());
    }
    const auto problems = locate_problems(root, report.problems, report.subjects);
    outcome.exit_code = problems.empty() ? 0 : 1;
    if (json) {
        json::Array listed;
        for (const CheckProblem& problem : problems)
            listed.push_back(json::object({{"path", json_text(problem.path)}, {"message", json_text(problem.message)}}));
        json::Array lines;
        for (const std::string& line : report.lines) lines.push_back(json_text(line));
        outcome.output = json::to_text(json::object({
                             {"registry", json_text(os::display_path(root))},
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
