#include "registry/folder_watch.hpp"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::registry {
namespace {

// Everything that can change what a reader of the folder finds. IN_Q_OVERFLOW needs no bit: it
// always comes, and like any event it counts as a change.
constexpr std::uint32_t EVENTS = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_CLOSE_WRITE | IN_MOVED_FROM |
                                 IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// File systems where another machine (or the host of a virtual one) changes files without the
// local kernel hearing of it: a watch there would miss a `git pull` made elsewhere.
bool remote_file_system(long type) {
    switch (static_cast<std::uint32_t>(type)) {
        case 0x6969:      // NFS
        case 0x517B:      // SMB
        case 0xFF534D42:  // CIFS
        case 0xFE534D42:  // SMB2
        case 0x65735546:  // FUSE (sshfs, virtiofs, ...)
        case 0x01021997:  // 9P (WSL and virtual machine shares)
        case 0x00C36400:  // Ceph
        case 0x5346414F:  // AFS
        case 0x6B414653:  // kAFS
        case 0x73757245:  // Coda
            return true;
        default: return false;
    }
}

}  // namespace

FolderWatch::Identity FolderWatch::identity(const std::filesystem::path& folder) {
    auto found = os::status(folder, true);
    if (!found || found->kind != os::Status::Kind::Folder) return {};
    return {true, found->identity.device, found->identity.inode};
}

std::expected<FolderWatch, std::string> FolderWatch::open(const std::filesystem::path& top,
                                                          std::span<const std::string_view> inside) {
    os::Fd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    if (!fd.valid()) return std::unexpected("inotify: " + os::os_error_text(errno));
    // The identity first: a folder replaced between the two is then seen as changed.
    const Identity top_identity = identity(top);
    std::vector<std::filesystem::path> folders{top};
    for (std::string_view name : inside) folders.push_back(top / name);
    for (const std::filesystem::path& folder : folders) {
        // The top folder first: from then on a folder inside that is replaced is an event.
        struct statfs fs {};
        if (::statfs(folder.c_str(), &fs) == 0 && remote_file_system(fs.f_type))
            return std::unexpected(fmt::format("{}: a network file system", os::display_path(folder)));
        if (::inotify_add_watch(fd.get(), folder.c_str(), EVENTS) < 0) {
            const int error = errno;
            // Not there (or not a folder): its coming is an event of the top folder's watch, or
            // for the top folder itself a change of its identity.
            if (error == ENOENT || error == ENOTDIR) continue;
            // ENOSPC: the user's watch limit is reached.
            return std::unexpected(os::path_error(folder, error));
        }
    }
    return FolderWatch(std::move(fd), top, top_identity);
}

bool FolderWatch::changed() {
    if (changed_.load(std::memory_order_acquire)) return true;
    // A top path that names another folder now (an ancestor renamed, a link pointed elsewhere,
    // a folder made where there was none) raises no event on the old watches.
    if (identity(top_) != identity_) return mark_changed();
    // Any event at all, the queue's overflow included. The kernel queues events before the call
    // that caused them returns, so a change finished before this look is always seen. The queue
    // is only looked at, never read: every thread that asks sees the same events.
    pollfd pending{fd_.get(), POLLIN, 0};
    const int ready = ::poll(&pending, 1, 0);
    if (ready != 0) return mark_changed();  // an event, or a failure: either way no longer trusted
    return false;
}

bool FolderWatch::mark_changed() {
    changed_.store(true, std::memory_order_release);
    return true;
}

}  // namespace movra::registry
