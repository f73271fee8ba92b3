/*
 * Records, for each listed folder, the folder's own status and then each entry's status. A failed
 * read is stored as an entry with its error code, so failures compare like any other state. After
 * listing, take sets recent_ by comparing every stored time with the wall clock. same_but compares
 * two pictures after dropping the named entries and blanking the times and sizes of the folders
 * that hold them.
 */
#include "registry/folder_snapshot.hpp"

#include <time.h>

#include <algorithm>
#include <set>

#include "os/folder.hpp"

namespace movra::registry {
namespace {

// For example, {tv_sec 2, tv_nsec 500} gives 2'000'000'500.
std::int64_t ns(const timespec& t) { return static_cast<std::int64_t>(t.tv_sec) * 1'000'000'000 + t.tv_nsec; }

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
    std::set<std::uint64_t> fine;
    for (const Entry& entry : entries_) {
        // A single readable entry whose change time has a nonzero nanosecond part marks its whole
        // device as fine. Entries that failed to read hold zero times and are left out.
        if (entry.error == 0 && entry.ctime_ns % 1'000'000'000 != 0) fine.insert(entry.dev);
    }
    for (const Entry& entry : entries_) {
        if (entry.error != 0) continue;
        // For example, with now at 10.0 s, a fine device makes anything from 9.9 s on recent, and
        // a coarse one anything from 7.0 s on.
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
            // A folder's own entry has an empty name and is never dropped.
            if (!entry.name.empty() && named(entry)) continue;
            // Only size and times are cleared; mode, device and inode still compare, so a folder
            // replaced by another still differs. Error entries are kept as they are.
            if (entry.name.empty() && entry.error == 0 && holds_changed(entry.folder))
                entry.size = entry.mtime_ns = entry.ctime_ns = 0;
            out.push_back(std::move(entry));
        }
        return out;
    };
    // Both lists keep the same order (folder by folder, names sorted), so an element-wise
    // comparison works. An unnamed entry added or removed changes the lengths.
    return kept(*this) == kept(later);
}

void FolderSnapshot::add_folder(const std::filesystem::path& folder, std::size_t index) {
    auto keep = [&](Entry entry, const os::Status& st) {
        entry.folder = index;
        entry.mode = st.mode;
        entry.dev = st.identity.device;
        entry.ino = st.identity.inode;
        entry.size = st.size;
        entry.mtime_ns = st.modified_ns;
        entry.ctime_ns = st.changed_ns;
        entries_.push_back(std::move(entry));
    };
    auto open = os::Folder::open(folder, true);
    if (!open) {
        // A folder that cannot be opened leaves a single nameless error entry.
        entries_.push_back(Entry{.folder = index, .error = open.error().code});
        return;
    }
    auto itself = open->status();
    if (!itself) {
        entries_.push_back(Entry{.folder = index, .error = itself.error().code});
        return;
    }
    keep(Entry{}, *itself);
    auto names = open->names();
    // A listing failure leaves the folder's own entry followed by a nameless error entry.
    if (!names) {
        entries_.push_back(Entry{.folder = index, .error = names.error().code});
        return;
    }
    const std::size_t first = entries_.size();
    for (std::string& name : *names) {
        auto found = open->status(name);
        Entry entry{.folder = index, .name = std::move(name)};
        if (!found) {
            entry.error = found.error().code;
            entries_.push_back(std::move(entry));
            continue;
        }
        keep(std::move(entry), *found);
    }
    // Only this folder's named entries are sorted, so the order does not depend on the system's
    // listing order and the folder's own entry stays first.
    std::sort(entries_.begin() + static_cast<std::ptrdiff_t>(first), entries_.end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
}

}  // namespace movra::registry
