/*
 * Opens, creates, reads and writes files through descriptors held by Fd, refusing symbolic links
 * and anything that is no regular file, and reports failures as IoError codes. place_file writes a
 * hidden temporary beside the target, syncs and closes it, renames it onto the target, then syncs
 * the folder. remove_temporary_files deletes such temporaries that a failed placement left behind.
 */
#include "text/file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "text/utf8.hpp"

namespace movra::text {

namespace {

// Part of every temporary name place_file makes; is_temporary_name looks for it after a leading
// dot.
constexpr std::string_view TEMPORARY_MARK = ".tmp-";
// Bounded, so a folder that refuses every name (or is full of them) cannot loop forever.
constexpr unsigned MAX_TRIES = 100000;

// Flushes the folder's entries, such as a rename or unlink in it; the explicit close reports a
// failure the destructor would not.
std::expected<void, IoError> sync_folder(const std::filesystem::path& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(IoError{errno});
    if (::fsync(fd.get()) != 0) return std::unexpected(IoError{errno});
    if (fd.close() != 0) return std::unexpected(IoError{errno});
    return {};
}

}  // namespace

std::string display_path(const std::filesystem::path& path) { return path.generic_string(); }

// The two library codes get their own wording; any other code gets the system's text for it.
std::string path_error(const std::filesystem::path& path, int code) {
    if (code == NOT_REGULAR_FILE) return fmt::format("{} is not a regular file", display_path(path));
    if (code == NOT_REGULAR_FOLDER) return fmt::format("{} is not a folder", display_path(path));
    return fmt::format("{}: {}", display_path(path), os_error_text(code));
}

std::expected<File, IoError> File::open_regular(const std::filesystem::path& path) {
    // O_NOFOLLOW makes a symbolic link fail with ELOOP, reported as no regular file; O_NONBLOCK
    // keeps the open of a FIFO from waiting for a writer.
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(IoError{errno == ELOOP ? NOT_REGULAR_FILE : errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError{errno});
    if (S_ISDIR(st.st_mode)) return std::unexpected(IoError{EISDIR});
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{NOT_REGULAR_FILE});
    return File(std::move(fd));
}

std::expected<File, IoError> File::create_new(const std::filesystem::path& path) {
    // O_EXCL fails with EEXIST when the name is taken, which create_first_free relies on to try
    // the next name.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(IoError{errno});
    return File(std::move(fd));
}

std::expected<File, IoError> File::open_for_lock(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // Only a missing file is created, empty, with mode 0666 less the umask.
    if (!fd.valid() && errno == ENOENT)
        fd = Fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(IoError{errno == ELOOP ? NOT_REGULAR_FILE : errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError{errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{NOT_REGULAR_FILE});
    return File(std::move(fd));
}

std::expected<void, IoError> File::write(std::string_view bytes) {
    // Only the error is kept, not how many bytes went out before it.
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

// Tries stem+suffix, then stem-2+suffix and so on, going on only while the name exists: stem
// "log", suffix ".txt" gives log.txt, log-2.txt. Any other error stops at once.
std::expected<NewFile, IoError> create_first_free(const std::filesystem::path& folder, std::string_view stem,
                                                  std::string_view suffix) {
    for (unsigned n = 1; n <= MAX_TRIES; ++n) {
        std::filesystem::path path =
            folder / (n == 1 ? fmt::format("{}{}", stem, suffix) : fmt::format("{}-{}{}", stem, n, suffix));
        auto file = File::create_new(path);
        if (file) return NewFile{std::move(*file), std::move(path)};
        if (file.error().code != EEXIST) return std::unexpected(file.error());
    }
    return std::unexpected(IoError{EEXIST});
}

std::expected<std::vector<std::filesystem::path>, std::string> list_folder(const std::filesystem::path& dir) {
    std::error_code ec;
    // The non-throwing forms turn a failure on opening or on advancing into a message naming the
    // folder.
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

std::expected<std::string, IoError> read_file(const std::filesystem::path& path) {
    auto file = File::open_regular(path);
    if (!file) return std::unexpected(file.error());
    struct stat st {};
    if (::fstat(file->get(), &st) != 0) return std::unexpected(IoError{errno});
    std::string out;
    // The size only reserves room; the loop reads until read returns 0, so the result does not
    // depend on it.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t n = ::read(file->get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(IoError{errno});
        }
        if (n == 0) break;
        out.append(buffer, static_cast<std::size_t>(n));
    }
    return out;
}

std::expected<std::string, std::string> read_utf8_file(const std::filesystem::path& path) {
    auto bytes = read_file(path);
    if (!bytes) return std::unexpected(bytes.error().text());
    if (!valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

std::expected<void, IoError> write_file(const std::filesystem::path& path, std::string_view bytes) {
    // Truncates and writes the target in place, not through a temporary as replace_file does; the
    // fstat refuses a FIFO or device that opened.
    Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(IoError{errno == ELOOP ? NOT_REGULAR_FILE : errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError{errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{NOT_REGULAR_FILE});
    File file(std::move(fd));
    // The close is returned so that an error it reports is not lost.
    if (auto written = file.write(bytes); !written) return written;
    return file.close();
}

namespace {

std::expected<void, IoError> place_file(const std::filesystem::path& path, std::string_view bytes, bool replace) {
    // A bare file name lies in the current folder; the temporary goes in the target's own folder
    // so the rename stays within one file system.
    const std::filesystem::path folder = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
    // Names the temporary .<name>.tmp-1, then .<name>.tmp-1-2 and so on.
    auto made = create_first_free(folder, fmt::format(".{}{}1", path.filename().native(), TEMPORARY_MARK), "");
    if (!made) return std::unexpected(made.error());
    // A failure after creation unlinks the temporary so no partial copy stays behind.
    auto failed = [&](IoError error) -> std::expected<void, IoError> {
        ::unlink(made->path.c_str());
        return std::unexpected(error);
    };
    if (auto w = made->file.write(bytes); !w) return failed(w.error());
    // Synced before the rename, so the target's name comes to point at contents already flushed.
    if (auto s = made->file.sync(); !s) return failed(s.error());
    if (auto c = made->file.close(); !c) return failed(c.error());
    // rename replaces an existing target in one step; renameat2 with RENAME_NOREPLACE fails with
    // EEXIST instead.
    const int moved = replace ? std::rename(made->path.c_str(), path.c_str())
                              : ::renameat2(AT_FDCWD, made->path.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE);
    if (moved != 0) return failed(IoError{errno});
    // Syncing the folder makes the rename itself last.
    return sync_folder(folder);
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
    // The folder is synced so that the removal of the entry lasts.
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
        // Only regular files are removed, judged without following links; every error, including
        // an unreadable folder, is ignored.
        if (std::filesystem::symlink_status(entry, ignored).type() == std::filesystem::file_type::regular)
            std::filesystem::remove(entry, ignored);
    }
}

}  // namespace movra::text
