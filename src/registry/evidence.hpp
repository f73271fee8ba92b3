#pragma once
// The registry evidence check: every table's test vectors and captures replayed through the
// whole registry. Problems fail the check; the lines are the report (counts, one summary per
// capture, drafts, notes).

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "registry/folder_view.hpp"

namespace movra::registry {

struct EvidenceReport {
    std::vector<std::string> problems;  // empty: the registry passed
    // Per problem: the length of what it is about (a file's name or path, "table {id}"), which
    // ": " follows; npos where that is not known.
    std::vector<std::size_t> subjects;
    std::vector<std::string> lines;
    // What was checked: the tables of a registry that loaded, their capture and vectors files.
    std::size_t tables = 0;
    std::size_t captures = 0;
    std::size_t vector_files = 0;
};

// What the check does with a registry that does not load whole.
enum class Loading : std::uint8_t {
    Whole,      // only the load's problems
    WhatLoads,  // the load's problems, and the evidence of the tables that load
};

// Loads the registry at `root` and checks the evidence of each of its tables. A field, table,
// vectors or capture file whose name is not UTF-8 is a problem of its own. Tables are checked
// side by side on the calling thread and a few threads of its own, which end before it returns;
// the report is in table order all the same. Shares nothing with other calls.
EvidenceReport check_registry_evidence(const std::filesystem::path& root, Loading loading = Loading::Whole);
// The same for the registry as `view` shows it: a change laid over the disk is checked before it
// is written.
EvidenceReport check_registry_evidence(const FolderView& view, Loading loading = Loading::Whole);

// The tables folder, listed once for every table's evidence: a check over many tables stays
// linear in them.
class EvidenceFolder {
public:
    // A folder that cannot be listed, or whose listing breaks off, gives "{folder}: {system error}".
    static std::expected<EvidenceFolder, std::string> list(const std::filesystem::path& tables);
    // The folder `relative` of a view, with its laid files.
    static std::expected<EvidenceFolder, std::string> list(const FolderView& view, std::string_view relative);

    // The files that belong to table `table_id` with `suffix` (".vectors.yaml" or ".capture.jsonl"):
    // "<id><suffix>" or "<id>.<anything><suffix>", sorted by name.
    std::vector<std::filesystem::path> files(std::string_view table_id, std::string_view suffix) const;

    struct Entry {
        std::string name;
        std::filesystem::path path;
    };
    using Entries = std::vector<Entry>;

private:
    Entries entries_;  // names that are UTF-8, sorted by their bytes
};

}  // namespace movra::registry
