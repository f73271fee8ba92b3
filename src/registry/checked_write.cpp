#include "registry/checked_write.hpp"

#include "registry/write_journal.hpp"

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

bool CheckedWrite::unchanged() {
    FolderSnapshot now = FolderSnapshot::take(folders_);
    const bool same = now == picture_;
    picture_ = std::move(now);
    return same;
}

}  // namespace movra::registry
