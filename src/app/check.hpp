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

struct CheckOutcome {
    std::string output;  // for standard output
    int exit_code = 0;   // 0: no problem; 1: problems
};

// Checks the registry at `root`. The text form is one "path: message" line per problem, then
// "N tables, M captures, K vector files checked: P problems"; the JSON form is one object with
// the problems, the counts, the summary and the report's lines.
CheckOutcome run_check(const std::filesystem::path& root, bool json);

}  // namespace movra::app
