#pragma once
// `movra-studio check`: the registry's whole evidence check, run without the service, as a
// contributor runs it before proposing a table and a registry's CI runs it on every change.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace movra::app {

// One problem of the check: the file it is about, relative to the registry folder (empty when the
// problem names no file), and what is wrong.
struct CheckProblem {
    std::string path;
    std::string message;
    friend bool operator==(const CheckProblem&, const CheckProblem&) = default;
};

// The problems of a check of the registry at `root`, each with its path made relative to the
// registry folder: a file of the tables folder that the evidence check names by its file name
// alone gets its folder, a path under `root` loses `root`, and "table {id}" becomes the table's
// file, tables/{id}.yaml.
std::vector<CheckProblem> locate_problems(const std::filesystem::path& root, const std::vector<std::string>& problems);
// The same where the check said how long each problem's subject is (`subjects`, npos where it did
// not): the problem is parted there, never at a separator inside a name.
std::vector<CheckProblem> locate_problems(const std::filesystem::path& root, const std::vector<std::string>& problems,
                                          const std::vector<std::size_t>& subjects);

struct CheckOutcome {
    std::string output;  // for standard output
    std::string error;   // for standard error
    int exit_code = 0;   // 0: no problem; 1: problems; 2: no registry folder there
};

// Checks the registry at `root` as it stands, reading only: a journal of a cut save is a problem
// of its own, the problems of the files that do not load, and the evidence of every table that
// does. The text form is one "path: message" line per problem (control characters, bidirectional
// controls and bytes that are not UTF-8 written as escapes), then "N tables, M captures, K vector files checked: P
// problems"; the JSON form is one object with the problems, the counts, the summary and the
// report's lines, bytes that are not UTF-8 written as U+FFFD. `named`: the folder was given on the command line rather than by default.
CheckOutcome run_check(const std::filesystem::path& root, bool json, bool named = true);

}  // namespace movra::app
