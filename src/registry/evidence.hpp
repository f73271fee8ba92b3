#pragma once
// The registry evidence check: every table's test vectors and captures replayed through the
// whole registry. Problems fail the check; the lines are the report (counts, one summary per
// capture, drafts, notes).

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace movra::registry {

struct EvidenceReport {
    std::vector<std::string> problems;  // empty: the registry passed
    std::vector<std::string> lines;
};

// Loads the registry at `root` and checks the evidence of each of its tables. Reads the folder
// on the calling thread and shares nothing with other calls.
EvidenceReport check_registry_evidence(const std::filesystem::path& root);

// The files of root/tables that belong to table `table_id` with `suffix` (".vectors.yaml" or
// ".capture.jsonl"): "<id><suffix>" or "<id>.<anything><suffix>", sorted by name. A folder that
// cannot be listed gives none.
std::vector<std::filesystem::path> evidence_files(const std::filesystem::path& root, std::string_view table_id,
                                                  std::string_view suffix);

}  // namespace movra::registry
