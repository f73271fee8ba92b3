#include "os/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace movra::os {

namespace {

constexpr std::string_view TEMPORARY_MARK = ".tmp-";

std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
    // Read-only, only to flush it: a folder reached through a link is flushed as well.
    auto fd = open_folder(folder, true);
    if (!fd) return std::unexpected(fd.error());
    if (::fsync(fd->get()) != 0) return std::unexpected(IoError{errno});
    if (fd->close() != 0) return std::unexpected(IoError{errno});
    return {};
}

// A folder as a path names it: "." for a bare file name.
std::filesystem::path folder_of(const std::filesystem::path& path) {
    return path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return path.generic_string(); }

std::string path_error(const std::filesystem::path& path, int code) {
    if (code == NOT_REGULAR_FILE) return fmt::format("{} is not a regular file", display_path(path));
    if (code == NOT_REGULAR_FOLDER) return fmt::format("{} is not a folder", display_path(path));
    return fmt::format("{}: {}", display_path(path), os_error_text(code));
}

std::expected<File, IoError> File::open_regular(const std::filesystem::path& path) {
    return open_regular_at(AT_FDCWD, path);
}

std::expected<File, IoError> File::open_regular_at(int folder, const std::filesystem::path& name) {
    Fd fd(::openat(folder, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(IoError{errno == ELOOP ? NOT_REGULAR_FILE : errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError{errno});
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError{EISDIR});
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{NOT_REGULAR_FILE});
    return File(std::move(fd));
}

std::expected<File, IoError> File::create_new(const std::filesystem::path& path) { return create_new_at(AT_FDCWD, path); }

std::expected<File, IoError> File::create_new_at(int folder, const std::filesystem::path& name) {
    Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(IoError{errno});
    return File(std::move(fd));
}

std::expected<File, IoError> File::open_for_lock(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid() && errno == ENOENT)
        fd = Fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(IoError{errno == ELOOP ? NOT_REGULAR_FILE : errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError{errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{NOT_REGULAR_FILE});
    return File(std::move(fd));
}

std::expected<File, IoError> File::open_append(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(IoError{errno});
    return File(std::move(fd));
}

std::expected<void, IoError> File::write(std::string_view bytes) {
    if (auto written = write_all(fd_.get(), bytes); !written) return std::unexpected(written.error().error);
    return {};
}

std::expected<void, IoError> File::sync() {
    if (::fsync(fd_.get()) != 0) return std::unexpected(IoError{errno});
    return {};
}

std::expected<void, IoError> File::close() {
    if (!fd_.valid()) return std::unexpected(IoError{EBADF});
    if (fd_.close() != 0) return std::unexpected(IoError{errno});
    return {};
}

NameForm dashed_names(std::string stem, std::string suffix) {
    return [stem = std::move(stem), suffix = std::move(suffix)](unsigned n) {
        return n == 1 ? fmt::format("{}{}", stem, suffix) : fmt::format("{}-{}{}", stem, n, suffix);
    };
}

std::expected<std::filesystem::path, IoError> first_free(const std::filesystem::path& folder, const NameForm& form,
                                                         const NameClaim& claim) {
    for (unsigned n = 1; n <= MOST_NAMES_TRIED; ++n) {
        std::filesystem::path path = folder / form(n);
        auto claimed = claim(path);
        if (claimed) return path;
        if (claimed.error().code != EEXIST) return std::unexpected(claimed.error());
    }
    return std::unexpected(IoError{EEXIST});
}

std::expected<std::filesystem::path, IoError> free_path(const std::filesystem::path& folder, const NameForm& form) {
    return first_free(folder, form, [](const std::filesystem::path& path) -> std::expected<void, IoError> {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
        return std::unexpected(IoError{EEXIST});
    });
}

std::expected<NewFile, IoError> create_first_free(const std::filesystem::path& folder, const NameForm& form) {
    File file;
    auto path = first_free(folder, form, [&](const std::filesystem::path& candidate) -> std::expected<void, IoError> {
        auto made = File::create_new(candidate);
        if (!made) return std::unexpected(made.error());
        file = std::move(*made);
        return {};
    });
    if (!path) return std::unexpected(path.error());
    return NewFile{std::move(file), std::move(*path)};
}

std::expected<NewFile, IoError> create_first_free(const std::filesystem::path& folder, std::string_view stem,
                                                  std::string_view suffix) {
    return create_first_free(folder, dashed_names(std::string(stem), std::string(suffix)));
}

std::expected<PendingFile, IoError> PendingFile::create(const std::filesystem::path& folder, std::string_view name) {
    auto made = create_first_free(folder, dashed_names(fmt::format(".{}{}1", name, TEMPORARY_MARK), ""));
    if (!made) return std::unexpected(made.error());
    return PendingFile(std::move(made->file), folder, std::move(made->path));
}

PendingFile::PendingFile(PendingFile&& other) noexcept
    : file_(std::move(other.file_)), folder_(std::move(other.folder_)), temporary_(std::exchange(other.temporary_, {})) {}

PendingFile::~PendingFile() {
    if (!temporary_.empty()) ::unlink(temporary_.c_str());
}

std::expected<void, IoError> PendingFile::place(const std::filesystem::path& path, bool replace) {
    if (temporary_.empty()) return std::unexpected(IoError{EBADF});
    if (file_.valid()) {
        if (auto synced = file_.sync(); !synced) return synced;
    }
    const int moved = replace ? std::rename(temporary_.c_str(), path.c_str())
                              : ::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0) return std::unexpected(IoError{errno});
    temporary_.clear();
    return sync_folder(folder_of(path));
}

std::expected<void, IoError> PendingFile::close() {
    if (auto synced = file_.sync(); !synced) return synced;
    return file_.close();
}

std::expected<void, IoError> PendingFile::replace(const std::filesystem::path& path) { return place(path, true); }

std::expected<void, IoError> PendingFile::place_new(const std::filesystem::path& path) { return place(path, false); }

std::expected<std::filesystem::path, IoError> PendingFile::place_first_free(const NameForm& form) {
    if (temporary_.empty()) return std::unexpected(IoError{EBADF});
    // Flushed once, before the names are tried: each try is then a rename alone.
    if (file_.valid()) {
        if (auto synced = file_.sync(); !synced) return std::unexpected(synced.error());
    }
    auto path = first_free(folder_, form, [&](const std::filesystem::path& candidate) -> std::expected<void, IoError> {
        if (::renameat2(AT_FDCWD, temporary_.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) != 0)
            return std::unexpected(IoError{errno});
        return {};
    });
    if (!path) return path;
    temporary_.clear();
    if (auto synced = sync_folder(folder_); !synced) return std::unexpected(synced.error());
    return path;
}

namespace {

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

}  // namespace

std::expected<Fd, IoError> open_folder(const std::filesystem::path& path, bool follow_link) {
    return open_folder_in(AT_FDCWD, path, follow_link);
}

std::expected<Fd, IoError> open_folder_at(int folder, const std::filesystem::path& name) {
    return open_folder_in(folder, name, false);
}

bool in_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code a, b;
    const std::filesystem::path parent = std::filesystem::weakly_canonical(file, a).parent_path();
    const std::filesystem::path home = std::filesystem::weakly_canonical(folder, b);
    return !a && !b && parent == home;
}

std::expected<std::vector<std::filesystem::path>, std::string> list_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir, ec);
    if (ec) return std::unexpected(path_error(dir, ec.value()));
    std::vector<std::filesystem::path> entries;
    while (it != std::filesystem::directory_iterator()) {
        entries.push_back(it->path());
        it.increment(ec);
        if (ec) return std::unexpected(path_error(dir, ec.value()));
    }
    return entries;
}

std::expected<void, IoError> read_onto(const File& file, std::string& out, std::size_t most,
                                       const std::function<bool(std::string_view)>& enough) {
    constexpr std::size_t PIECE = 65536;
    while (out.size() < most && !(enough && enough(out))) {
        const std::size_t have = out.size();
        // The room reserved, else a piece (the string grows as it would); a piece at most where
        // `enough` is asked after each.
        const std::size_t spare = out.capacity() - have;
        const std::size_t asked = std::min(enough || spare == 0 ? PIECE : spare, most - have);
        std::expected<std::size_t, IoError> got = 0;
        out.resize_and_overwrite(have + asked, [&](char* bytes, std::size_t) {
            got = read_some(file.get(), bytes + have, asked);
            return have + got.value_or(0);
        });
        if (!got) return std::unexpected(got.error());
        if (*got == 0) break;
    }
    return {};
}

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
    auto file = File::open_regular(path);
    if (!file) return std::unexpected(file.error());
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(IoError{errno});
    std::string out;
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 1);
    if (auto read = read_onto(*file, out, SIZE_MAX, nullptr); !read) return std::unexpected(read.error());
    return out;
}

std::expected<std::string, IoError> read_prefix(const std::filesystem::path& path, std::size_t most,
                                                const std::function<bool(std::string_view)>& enough) {
    auto file = File::open_regular(path);
    if (!file) return std::unexpected(file.error());
    std::string out;
    if (auto read = read_onto(*file, out, most, enough); !read) return std::unexpected(read.error());
    return out;
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error().text());
    if (!text::valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

namespace {

std::expected<void, IoError> place_file(const std::filesystem::path& path, std::string_view bytes, bool replace) {
    auto pending = PendingFile::create(folder_of(path), path.filename().native());
    if (!pending) return std::unexpected(pending.error());
    if (auto w = pending->file().write(bytes); !w) return w;
    if (auto c = pending->close(); !c) return c;
    return replace ? pending->replace(path) : pending->place_new(path);
}

}  // namespace

std::expected<void, IoError> replace_file(const std::filesystem::path& path, std::string_view bytes) {
    return place_file(path, bytes, true);
}

std::expected<void, IoError> place_new_file(const std::filesystem::path& path, std::string_view bytes) {
    return place_file(path, bytes, false);
}

std::expected<void, IoError> remove_file(const std::filesystem::path& path) {
    if (::unlink(path.c_str()) != 0) return std::unexpected(IoError{errno});
    return sync_folder(path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path());
}

bool is_temporary_name(std::string_view name) {
    return name.starts_with('.') && name.find(TEMPORARY_MARK) != std::string_view::npos;
}

void remove_temporary_files(const std::filesystem::path& folder) {
    auto entries = list_folder(folder);
    if (!entries) return;
    for (const auto& entry : *entries) {
        if (!is_temporary_name(entry.filename().native())) continue;
        std::error_code ignored;
        if (std::filesystem::symlink_status(entry, ignored).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(entry, ignored);
    }
}

}  // namespace movra::os
