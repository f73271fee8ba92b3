#include "registry/folder_snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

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
    for (const std::filesystem::path& folder : folders) snapshot.add_folder(folder, ns(now) - RECENT_NS);
    return snapshot;
}

void FolderSnapshot::add_folder(const std::filesystem::path& folder, std::int64_t recent_from) {
    auto keep = [&](Entry entry, const struct stat& st) {
        entry.mode = st.st_mode;
        entry.dev = st.st_dev;
        entry.ino = st.st_ino;
        entry.size = st.st_size;
        entry.mtime_ns = ns(st.st_mtim);
        entry.ctime_ns = ns(st.st_ctim);
        if (entry.mtime_ns >= recent_from || entry.ctime_ns >= recent_from) recent_ = true;
        entries_.push_back(std::move(entry));
    };
    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
        entries_.push_back(Entry{.error = errno});
        return;
    }
    keep(Entry{}, st);
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        entries_.push_back(Entry{.error = errno});
        return;
    }
    std::unique_ptr<DIR, DirCloser> dir(::fdopendir(fd));
    if (!dir) {
        entries_.push_back(Entry{.error = errno});
        ::close(fd);
        return;
    }
    const std::size_t first = entries_.size();
    while (true) {
        errno = 0;
        const dirent* item = ::readdir(dir.get());
        if (!item) {
            if (errno != 0) entries_.push_back(Entry{.error = errno});
            break;
        }
        if (std::strcmp(item->d_name, ".") == 0 || std::strcmp(item->d_name, "..") == 0) continue;
        Entry entry{.name = item->d_name};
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
