#include "registry/checked_write.hpp"

#include "registry/write_journal.hpp"

#include <algorithm>
#include <string>
#include <vector>

namespace movra::registry {

std::expected<CheckedWrite, std::string> CheckedWrite::begin(const std::filesystem::path& root,
                                                             std::chrono::milliseconds wait) {
    auto lock = WriteLock::take(root, wait);
    if (!lock) return std::unexpected(std::move(lock.error().message));
    // Left by a writer killed while it placed its files: no answer of it was given. One that
    // cannot be undone (a registry on a read-only disk, a journal this program did not write)
    // refuses every write with its message until it is dealt with.
    if (auto undone = undo_cut_write(*lock); !undone) return std::unexpected(std::move(undone.error()));
    remove_leftovers(*lock);
    return CheckedWrite(std::move(*lock), {root, root / "fields", root / "tables"});
}

bool CheckedWrite::unchanged_but(std::span<const std::filesystem::path> placed) const {
    // A picture holding a time this recent could miss a rewrite within the file system's time step.
    if (picture_.recent()) return false;
    std::vector<FolderSnapshot::Name> changed{{0, std::string(WRITE_JOURNAL_FILE)}};
    for (const std::filesystem::path& file : placed) {
        std::size_t index = 0;  // the registry folder itself
        if (!file.parent_path().empty()) {
            const auto found = std::ranges::find(folders_, folders_.front() / file.parent_path());
            if (found == folders_.end()) return false;
            index = static_cast<std::size_t>(found - folders_.begin());
            // Its entry in the registry folder changes with it (the folder's own is still compared).
            changed.push_back({0, file.parent_path().native()});
        }
        changed.push_back({index, file.filename().native()});
    }
    return picture_.same_but(FolderSnapshot::take(folders_), changed);
}

bool CheckedWrite::unchanged() {
    FolderSnapshot now = FolderSnapshot::take(folders_);
    const bool same = now == picture_;
    picture_ = std::move(now);
    return same;
}

}  // namespace movra::registry
