#pragma once
// The frame of every write into a registry folder: the write lock held from before the check
// until the last file is placed and the registry judged again as they left it, a change that a
// killed writer left cut undone first, and a picture of the folders taken before each check, so
// that a hand edit made while the check ran (which takes no lock) is seen before anything is
// placed; one made while the files are placed is seen by the judgement after.

#include <chrono>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "registry/folder_snapshot.hpp"
#include "registry/write_lock.hpp"

namespace movra::registry {

inline constexpr std::string_view REGISTRY_CHANGED = "The registry changed during the save; nothing was written.";

class CheckedWrite {
public:
    // Takes the write lock of the registry at `root` (waiting up to `wait`), undoes a cut change
    // and pictures the folders; the message to answer otherwise (WRITE_LOCK_BUSY among them).
    static std::expected<CheckedWrite, std::string> begin(const std::filesystem::path& root,
                                                          std::chrono::milliseconds wait);

    // After a check: whether the folders are as they were pictured before it. The picture taken
    // now is the one the next check is compared with.
    bool unchanged();

    // After placing the files at `placed` (paths inside the registry: "tables/bike.yaml"), before
    // their journal goes: whether the folders are as pictured after the last check but for those
    // files and the journal, by a picture old enough to show any other change. Then the check
    // before placing, made with those files laid over the folders, judged what is on disk now, as
    // far as the files placed hold what was placed.
    bool unchanged_but(std::span<const std::filesystem::path> placed) const;

    // The held lock, which the files are placed under.
    const WriteLock& lock() const { return lock_; }

private:
    CheckedWrite(WriteLock lock, std::vector<std::filesystem::path> folders)
        : lock_(std::move(lock)), folders_(std::move(folders)), picture_(FolderSnapshot::take(folders_)) {}

    WriteLock lock_;
    std::vector<std::filesystem::path> folders_;  // the root, fields and tables
    FolderSnapshot picture_;
};

}  // namespace movra::registry
