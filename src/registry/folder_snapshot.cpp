#include "registry/folder_snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>

#include "os/file.hpp"

namespace movra::registry {
namespace {

std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

// Closes the folder stream however the listing ends.
struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

}  // namespace

FolderSnapshot FolderSnapshot::take(std::span<const std::filesystem::path> folders) {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    FolderSnapshot snapshot;
    for (std::size_t i = 0; i < folders.size(); ++i) snapshot.add_folder(folders[i], i);
    snapshot.recent_ = snapshot.holds_recent(ns(now));
    return snapshot;
}

bool FolderSnapshot::holds_recent(std::int64_t now_ns) const {
    // The devices that keep fractions of a second (the folders may span several file systems).
    std::set<dev_t> fine;
    for (const Entry& entry : entries_) {
        if (entry.error == 0 && entry.ctime_ns % 1'000'000'000 != 0) fine.insert(entry.dev);
    }
    for (const Entry& entry : entries_) {
        if (entry.error != 0) continue;
        const std::int64_t from = now_ns - (fine.contains(entry.dev) ? RECENT_FINE_NS : RECENT_COARSE_NS);
        if (entry.mtime_ns >= from || entry.ctime_ns >= from) return true;
    }
    return false;
}

bool FolderSnapshot::same_but(const FolderSnapshot& later, std::span<const Name> changed) const {
    const auto named = [&](const Entry& entry) {
        return std::ranges::any_of(changed,
                                   [&](const Name& n) { return n.folder == entry.folder && n.name == entry.name; });
    };
    const auto holds_changed = [&](std::size_t folder) {
        return std::ranges::any_of(changed, [&](const Name& n) { return n.folder == folder; });
    };
    // Both pictures without the entries named; a folder that holds one is compared as the same
    // folder, whatever its times say.
    const auto kept = [&](const FolderSnapshot& picture) {
        std::vector<Entry> out;
        for (Entry entry : picture.entries_) {
            if (!entry.name.empty() && named(entry)) continue;
            if (entry.name.empty() && entry.error == 0 && holds_changed(entry.folder))
                entry.size = entry.mtime_ns = entry.ctime_ns = 0;
            out.push_back(std::move(entry));
        }
        return out;
    };
    return kept(*this) == kept(later);
}

void FolderSnapshot::add_folder(const std::filesystem::path& folder, std::size_t index) {
    auto keep = [&](Entry entry, const struct stat& st) {
        entry.folder = index;
        entry.mode = st.st_mode;
        entry.dev = st.st_dev;
        entry.ino = st.st_ino;
        entry.size = st.st_size;
        entry.mtime_ns = ns(st.st_mtim);
        entry.ctime_ns = ns(st.st_ctim);
        entries_.push_back(std::move(entry));
    };
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        entries_.push_back(Entry{.folder = index, .error = errno});
        return;
    }
    keep(Entry{}, st);
    auto fd = os::open_folder(folder, true);
    if (!fd) {
        entries_.push_back(Entry{.folder = index, .error = fd.error().code});
        return;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd->get()));
    if (!dir) {
        entries_.push_back(Entry{.folder = index, .error = errno});
        return;
    }
    (void)fd->release();  // the listing closes it
    const std::size_t first = entries_.size();
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) entries_.push_back(Entry{.folder = index, .error = errno});
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        Entry entry{.folder = index, .name = item->d_name};
        if (::fstatat(::dirfd(dir.get()), item->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
            entry.error = errno;
            entries_.push_back(std::move(entry));
            continue;
        }
        keep(std::move(entry), st);
    }
    std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

}  // namespace movra::registry
