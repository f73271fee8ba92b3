/*
 * Keeps every file operation tied to one open folder descriptor, using the openat family of calls,
 * so that the folder a path named once stays the folder of each later step. PendingFile takes a
 * first free temporary name from dashed_names(".<name>.tmp-1", ""), is written and flushed,
 * renamed into place with renameat2, and then the folder is flushed. Folder::place and the path
 * functions (replace_file, place_new_file, remove_file, list_folder) open the folder and then go
 * through that same route. set_aside_cut_line makes a trailing partial line durable in a side file
 * before it cuts the file back. open_beneath tries openat2 first and falls back to a walk that
 * opens one name at a time.
 */
#include "os/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <system_error>

#include <fmt/format.h>

namespace movra::os {

namespace {

// Both PendingFile::create, which puts it in each temporary name, and is_temporary_name, which
// looks for it, depend on this mark; changing it orphans leftovers written under the old mark.
constexpr std::string_view TEMPORARY_MARK = ".tmp-";

// A folder as a path names it: "." for a bare file name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    // For example, "notes.txt" gives "." and "a/b.txt" gives "a".
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

// With O_NOFOLLOW, a final link makes the open fail with ELOOP, or with ENOTDIR because of
// O_DIRECTORY. Only a name that really is a link becomes NOT_REGULAR_FOLDER; a plain file there
// keeps ENOTDIR.
std::expected<Fd, IoError> open_folder_in(int folder, const std::filesystem::path& name, bool follow_link) {
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow_link ? 0 : O_NOFOLLOW)));
    if (fd.valid()) return fd;
    int code = errno;
    // A final link fails the open (as no folder, or as a loop); only then is the name looked at
    // again, to tell a link from a file.
    struct stat st {};
    if (!follow_link && (code == ENOTDIR || code == ELOOP) &&
        ::fstatat(folder, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        code = NOT_REGULAR_FOLDER;
    return std::unexpected(IoError{code});
}

// The kernel's own walk: no link at any step, and nothing outside the folder.
std::expected<Fd, IoError> open_by_kernel(int folder, const std::filesystem::path& relative, int flags) {
    // RESOLVE_BENEATH refuses absolute paths and any ".." that climbs out, with EXDEV.
    // RESOLVE_NO_SYMLINKS refuses a link at any step, with ELOOP. A kernel without openat2 answers
    // ENOSYS, which open_beneath takes as the sign to walk name by name.
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC | O_NOFOLLOW);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, folder, relative.c_str(), &how, sizeof how);
    if (fd < 0) return std::unexpected(IoError{errno});
    return Fd(static_cast<int>(fd));
}

// The same walk name by name, for a kernel without it: each folder on the way opened from the one
// before without following a link, and no name that leaves the folder.
std::expected<Fd, IoError> open_by_names(int folder, const std::filesystem::path& relative, int flags) {
    // EXDEV is the same code RESOLVE_BENEATH gives, so callers see one answer whichever walk ran.
    if (relative.empty() || relative.is_absolute()) return std::unexpected(IoError{EXDEV});
    // Iterating "a/b/" yields "a", "b" and a final empty element, which the next line drops.
    std::vector<std::filesystem::path> steps(relative.begin(), relative.end());
    while (!steps.empty() && steps.back().empty()) steps.pop_back();  // a trailing "/"
    if (steps.empty()) return std::unexpected(IoError{EXDEV});
    // The walk works on a duplicate, so replacing `at` at each step never closes the caller's
    // folder.
    Fd at(::fcntl(folder, F_DUPFD_CLOEXEC, 0));
    if (!at.valid()) return std::unexpected(IoError{errno});
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const std::filesystem::path& step = steps[i];
        if (step == ".") continue;
        // Every "..", even one that would stay inside (as in "a/../b"), is refused.
        if (step == "..") return std::unexpected(IoError{EXDEV});
        const bool last = i + 1 == steps.size();
        // Steps before the last are opened only as folders; the last one gets the caller's flags.
        // Every step carries O_NOFOLLOW.
        Fd next(::openat(at.get(), step.c_str(),
                         last ? flags | O_NOFOLLOW | O_CLOEXEC : O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!next.valid()) {
            // A link on the way is refused as the kernel's walk refuses it.
            int code = errno;
            struct stat st {};
            // The failure is mapped to ELOOP as the kernel's walk would report it, so
            // open_append_beneath turns it into NOT_REGULAR_FILE either way.
            if ((code == ENOTDIR || code == ELOOP) &&
                ::fstatat(at.get(), step.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
                code = ELOOP;
            return std::unexpected(IoError{code});
        }
        at = std::move(next);
    }
    // A path made only of "." steps answers the duplicate of the folder itself.
    return at;
}

}  // namespace

std::expected<void, IoError> make_folders(const std::filesystem::path& path) {
    // This overload reports failure through `error` rather than by throwing, and a folder already
    // present sets no error.
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error) return std::unexpected(IoError{error.value()});
    return {};
}

std::expected<Folder, IoError> Folder::open(const std::filesystem::path& path, bool follow_link) {
    auto fd = open_folder_in(AT_FDCWD, path, follow_link);
    if (!fd) return std::unexpected(fd.error());
    return Folder(std::move(*fd));
}

std::expected<Folder, IoError> Folder::open_folder(const std::filesystem::path& name) const {
    // This always passes false: a folder inside an open folder is never reached through a link.
    auto fd = open_folder_in(get(), name, false);
    if (!fd) return std::unexpected(fd.error());
    return Folder(std::move(*fd));
}

std::expected<Folder, IoError> Folder::duplicate() const {
    Fd fd(::fcntl(get(), F_DUPFD_CLOEXEC, 0));
    if (!fd.valid()) return std::unexpected(IoError{errno});
    return Folder(std::move(fd));
}

std::expected<Status, IoError> Folder::status() const { return os::status(get()); }

std::expected<Status, IoError> Folder::status(const std::filesystem::path& name) const {
    return status_at(get(), name, false);
}

std::expected<std::vector<std::string>, IoError> Folder::names() const {
    // A listing of its own: the stream takes a descriptor, and reads from its start.
    Fd listed(::openat(get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!listed.valid()) return std::unexpected(IoError{errno});
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::fdopendir(listed.get()), &::closedir);
    if (!dir) return std::unexpected(IoError{errno});
    (void)listed.release();  // the stream closes it
    std::vector<std::string> names;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared first, tells
        // them apart.
        errno = 0;
        const dirent* entry = ::readdir(dir.get());
        if (!entry) {
            if (errno != 0) return std::unexpected(IoError{errno});
            return names;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        names.emplace_back(entry->d_name);
    }
}

std::expected<File, IoError> Folder::open_regular(const std::filesystem::path& name) const {
    return File::open_regular_at(get(), name);
}

std::expected<File, IoError> Folder::create_new(const std::filesystem::path& name) const {
    return File::create_new_at(get(), name);
}

// The search is given an empty folder path, so the name it answers is bare. `file` is set only by
// a successful claim, and that claim's name is the one answered.
std::expected<std::pair<File, std::string>, IoError> Folder::create_first_free(const NameForm& form) const {
    File file;
    auto name = first_free({}, form, [&](const std::filesystem::path& candidate) -> std::expected<void, IoError> {
        auto made = create_new(candidate);
        if (!made) return std::unexpected(made.error());
        file = std::move(*made);
        return {};
    });
    if (!name) return std::unexpected(name.error());
    return std::pair{std::move(file), name->native()};
}

std::expected<Fd, IoError> open_beneath(const Folder& folder, const std::filesystem::path& relative, int flags,
                                        Beneath how) {
    if (how == Beneath::Kernel) {
        auto fd = open_by_kernel(folder.get(), relative, flags);
        // Only ENOSYS falls through to the name walk; a kernel refusal such as ELOOP or EXDEV is
        // answered as it is.
        if (fd || fd.error().code != ENOSYS) return fd;
    }
    return open_by_names(folder.get(), relative, flags);
}

std::expected<File, IoError> Folder::open_append_beneath(const std::filesystem::path& relative) const {
    // O_RDWR lets after_last_line read the end back. O_NONBLOCK keeps the open from waiting on a
    // FIFO's other end.
    auto fd = open_beneath(*this, relative, O_RDWR | O_APPEND | O_NONBLOCK);
    if (!fd) return std::unexpected(IoError{fd.error().code == ELOOP ? NOT_REGULAR_FILE : fd.error().code});
    // Judged on what was opened, not on the name: a name can lead elsewhere by the time it is used.
    auto opened = os::status(fd->get());
    if (!opened) return std::unexpected(opened.error());
    if (opened->kind != Status::Kind::File) return std::unexpected(IoError{NOT_REGULAR_FILE});
    // A second hard link makes the same bytes reachable under a name outside this folder, which
    // the no-link walk cannot see.
    if (opened->links != 1) return std::unexpected(IoError{MORE_THAN_ONE_NAME});
    // Opened without waiting on a FIFO; the writes themselves wait as any file's do.
    if (::fcntl(fd->get(), F_SETFL, O_APPEND) != 0) return std::unexpected(IoError{errno});
    return File(std::move(*fd));
}

std::expected<void, IoError> Folder::place(const std::string& name, std::string_view bytes, bool replace) const {
    // PendingFile::create keeps the Folder it is given, so it gets its own descriptor and this one
    // stays open.
    auto own = duplicate();
    if (!own) return std::unexpected(own.error());
    auto pending = PendingFile::create(std::move(*own), name);
    if (!pending) return std::unexpected(pending.error());
    if (auto w = pending->file().write(bytes); !w) return w;
    // close() flushes before it closes, so a write lost at either step stops the rename. On any
    // failure, the PendingFile destructor unlinks the temporary name.
    if (auto c = pending->close(); !c) return c;
    return replace ? pending->replace(name) : pending->place_new(name);
}

std::expected<void, IoError> Folder::remove(const std::filesystem::path& name) const {
    // With flags 0, unlinkat removes a link itself and refuses a folder.
    if (::unlinkat(get(), name.c_str(), 0) != 0) return std::unexpected(IoError{errno});
    return sync();
}

void Folder::remove_files(const std::function<bool(std::string_view)>& leftover) const {
    auto listed = names();
    if (!listed) return;
    for (const std::string& name : *listed) {
        if (!leftover(name)) continue;
        auto found = status(name);
        // Only regular files are removed, judged without following a link, so links and folders
        // whose names match stay. Failures are ignored.
        if (found && found->kind == Status::Kind::File) ::unlinkat(get(), name.c_str(), 0);
    }
}

std::expected<void, IoError> Folder::sync() const {
    if (::fsync(get()) != 0) return std::unexpected(IoError{errno});
    return {};
}

std::expected<void, IoError> Folder::try_lock() const {
    for (;;) {
        // LOCK_NB makes a held lock fail at once with EWOULDBLOCK, and EINTR is simply tried
        // again.
        if (::flock(get(), LOCK_EX | LOCK_NB) == 0) return {};
        if (errno != EINTR) return std::unexpected(IoError{errno});
    }
}

bool Folder::within(const Identity& other) const { return within(std::span(&other, 1)); }

bool Folder::within(std::span<const Identity> others) const {
    // The walk climbs by opening ".." from each folder it reaches, so the answer follows the real
    // tree rather than any path text. If the first duplicate fails, the answer is false.
    Fd at(::fcntl(get(), F_DUPFD_CLOEXEC, 0));
    while (at.valid()) {
        auto here = os::status(at.get());
        if (!here) return false;
        if (std::ranges::find(others, here->identity) != others.end()) return true;
        Fd up(::openat(at.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!up.valid()) return false;
        auto above = os::status(up.get());
        // The top of the tree is its own parent.
        if (!above || above->identity == here->identity) return false;
        at = std::move(up);
    }
    return false;
}

std::vector<Identity> Folder::folders_beneath(std::size_t most) const {
    std::vector<Identity> found;
    std::vector<Folder> waiting;
    if (auto first = duplicate()) waiting.push_back(std::move(*first));
    // This is depth first, through a stack of open folders. With `most` of 1, the first subfolder
    // found is answered and the loops stop.
    while (!waiting.empty() && found.size() < most) {
        const Folder folder = std::move(waiting.back());
        waiting.pop_back();
        auto names = folder.names();
        if (!names) continue;
        for (const std::string& name : *names) {
            auto kind = folder.status(name);
            if (!kind || kind->kind != Status::Kind::Folder) continue;
            auto inner = folder.open_folder(name);
            // What was opened, which a rename since the look may have made another folder; the
            // look's own for one that cannot be opened.
            auto opened = inner ? inner->status() : kind;
            if (!opened) continue;
            found.push_back(opened->identity);
            if (!inner) continue;
            if (found.size() == most) break;
            waiting.push_back(std::move(*inner));
        }
    }
    return found;
}

std::expected<PendingFile, IoError> PendingFile::create(const std::filesystem::path& folder, std::string_view name) {
    // A folder reached through a link is written in as well.
    auto open = Folder::open(folder, true);
    if (!open) return std::unexpected(open.error());
    auto pending = create(std::move(*open), name);
    // `where_` is set only here, so place_first_free answers "<folder>/<name>" for a path-built
    // file and a bare name otherwise.
    if (pending) pending->where_ = folder;
    return pending;
}

std::expected<PendingFile, IoError> PendingFile::create(Folder folder, std::string_view name) {
    // For `name` "log", the names tried are ".log.tmp-1", then ".log.tmp-1-2", ".log.tmp-1-3", and
    // so on.
    auto made = folder.create_first_free(dashed_names(fmt::format(".{}{}1", name, TEMPORARY_MARK), ""));
    if (!made) return std::unexpected(made.error());
    return PendingFile(std::move(made->first), std::move(folder), {}, std::move(made->second));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)),
      folder_(std::move(other.folder_)),
      where_(std::move(other.where_)),
      temporary_(std::exchange(other.temporary_, {})) {}

PendingFile::~PendingFile() {
    // Only a file never placed still has a name here; an unlink failure is ignored.
    if (!temporary_.empty()) ::unlinkat(folder_.get(), temporary_.c_str(), 0);
}

std::expected<void, IoError> PendingFile::place(const std::filesystem::path& name, bool replace) {
    // A file already placed, or moved from, answers EBADF.
    if (temporary_.empty()) return std::unexpected(IoError{EBADF});
    // After close() the file is no longer valid; it was flushed there, so it is not flushed again.
    if (file_.valid()) {
        if (auto synced = file_.sync(); !synced) return synced;
    }
    const int folder = folder_.get();
    // Only the final name is used, so "sub/x" is placed as "x" in this folder. RENAME_NOREPLACE
    // makes a taken name fail with EEXIST.
    if (::renameat2(folder, temporary_.c_str(), folder, name.filename().c_str(), replace ? 0 : RENAME_NOREPLACE) != 0)
        return std::unexpected(IoError{errno});
    // The name is cleared before the folder flush, so a failed flush never makes the destructor
    // unlink the placed file.
    temporary_.clear();
    return folder_.sync();
}

std::expected<void, IoError> PendingFile::close() {
    if (auto synced = file_.sync(); !synced) return synced;
    return file_.close();
}

std::expected<void, IoError> PendingFile::replace(const std::filesystem::path& name) { return place(name, true); }

std::expected<void, IoError> PendingFile::place_new(const std::filesystem::path& name) { return place(name, false); }

std::expected<std::filesystem::path, IoError> PendingFile::place_first_free(const NameForm& form) {
    if (temporary_.empty()) return std::unexpected(IoError{EBADF});
    // Flushed once, before the names are tried: each try is then a rename alone.
    if (file_.valid()) {
        if (auto synced = file_.sync(); !synced) return std::unexpected(synced.error());
    }
    const int folder = folder_.get();
    // Each claim is a no-replace rename. EEXIST moves the search on to the next name, while any
    // other error ends it.
    auto path = first_free(where_, form, [&](const std::filesystem::path& candidate) -> std::expected<void, IoError> {
        if (::renameat2(folder, temporary_.c_str(), folder, candidate.filename().c_str(), RENAME_NOREPLACE) != 0)
            return std::unexpected(IoError{errno});
        return {};
    });
    // On failure the temporary name stays, and the destructor removes it.
    if (!path) return path;
    temporary_.clear();
    if (auto synced = folder_.sync(); !synced) return std::unexpected(synced.error());
    return path;
}

std::expected<std::optional<std::string>, IoError> set_aside_cut_line(const Folder& folder, File& file,
                                                                      const NameForm& form, std::size_t most) {
    // Take a 120-byte file whose last line feed is byte 99. The piece is bytes 100 to 119, 20
    // bytes in all, and the file is cut to 120 - 20 = 100.
    auto found = file.status();
    if (!found) return std::unexpected(found.error());
    auto piece = file.after_last_line(most);
    if (!piece) return std::unexpected(piece.error());
    // An empty file, or one ending in a line feed, leaves nothing to set aside.
    if (piece->empty()) return std::nullopt;
    // Where the file ends now, against where it ended when it was read.
    const auto still_ends = [&]() -> std::expected<void, IoError> {
        auto now = file.status();
        if (!now) return std::unexpected(now.error());
        if (now->size != found->size) return std::unexpected(IoError{CHANGED_MEANWHILE});
        return {};
    };
    // This first check runs before anything is created, so a file that has already grown leaves no
    // side file.
    if (auto same = still_ends(); !same) return std::unexpected(same.error());
    auto made = folder.create_first_free(form);
    if (!made) return std::unexpected(made.error());
    auto& [aside, name] = *made;
    const auto failed = [&](IoError error) {
        (void)folder.remove(name);
        return std::unexpected(error);
    };
    if (auto w = aside.write(*piece); !w) return failed(w.error());
    if (auto s = aside.sync(); !s) return failed(s.error());
    if (auto c = aside.close(); !c) return failed(c.error());
    // A failed folder flush keeps the side file, whose bytes were already flushed.
    if (auto synced = folder.sync(); !synced) return std::unexpected(synced.error());
    // This check is repeated after the side file is durable: an append made meanwhile removes the
    // side file and leaves the file uncut.
    if (auto same = still_ends(); !same) return failed(same.error());
    if (auto cut = file.cut_to(static_cast<std::uint64_t>(found->size) - piece->size()); !cut)
        return std::unexpected(cut.error());
    return std::move(name);
}

std::expected<std::vector<std::filesystem::path>, std::string> list_folder(const std::filesystem::path& dir) {
    // The listed folder may be reached through a link. Each entry is `dir` joined with a name, so
    // entries keep the form in which `dir` was given.
    auto folder = Folder::open(dir, true);
    if (!folder) return std::unexpected(path_error(dir, folder.error().code));
    auto names = folder->names();
    if (!names) return std::unexpected(path_error(dir, names.error().code));
    std::vector<std::filesystem::path> entries;
    entries.reserve(names->size());
    for (const std::string& name : *names) entries.push_back(dir / name);
    return entries;
}

namespace {

std::expected<void, IoError> place_file(const std::filesystem::path& path, std::string_view bytes, bool replace) {
    // The parent is opened following a link, while the file name itself is handled only through
    // the descriptor.
    auto folder = Folder::open(folder_of(path), true);
    if (!folder) return std::unexpected(folder.error());
    return folder->place(path.filename().native(), bytes, replace);
}

}  // namespace

std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    return place_file(path, bytes, true);
}

std::expected<void, IoError> place_new_file(const std::filesystem::path& path, std::string_view bytes) {
    return place_file(path, bytes, false);
}

std::expected<void, IoError> copy_new_file(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The source is read whole into memory, so a source changed later has no effect on what is
    // placed.
    auto bytes = read_file(from);
    if (!bytes) return std::unexpected(bytes.error());
    return place_new_file(to, *bytes);
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
    auto folder = Folder::open(folder_of(path), true);
    if (!folder) return std::unexpected(folder.error());
    return folder->remove(path.filename());
}

bool is_temporary_name(std::string_view name) {
    // For example, ".log.tmp-1-2" matches, while "log.tmp-1" does not, because it lacks the
    // leading dot.
    return name.starts_with('.') && name.find(TEMPORARY_MARK) != std::string_view::npos;
}

void remove_temporary_files(const std::filesystem::path& folder) {
    // A folder that cannot be opened is left alone, and nothing is reported.
    if (auto open = Folder::open(folder, true)) open->remove_files(is_temporary_name);
}

}  // namespace movra::os
