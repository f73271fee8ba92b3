/*
 * Provides the file operations the program uses, built on Fd and the status and read helpers. A
 * File owns one descriptor and opens it only as an existing regular file, a new name or a lock
 * file. It then writes, syncs, truncates, closes, or reads back the unfinished last line.
 * first_free walks the names a NameForm gives for 1, 2, 3 and so on and asks a NameClaim about
 * each; create_first_free claims a name by creating it. Whole-file and prefix reads both go
 * through read_onto.
 */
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

}  // namespace

std::string display_path(const std::filesystem::path& path) { return path.generic_string(); }

// Unlike IoError::text, each message here names the path. The program's own codes read as a
// sentence about the path, and a system code reads as the path, a colon, then os_error_text.
std::string path_error(const std::filesystem::path& path, int code) {
    if (code == NOT_REGULAR_FILE) return fmt::format("{} is not a regular file", display_path(path));
    if (code == NOT_REGULAR_FOLDER) return fmt::format("{} is not a folder", display_path(path));
    if (code == MORE_THAN_ONE_NAME) return fmt::format("{} is linked under another name too", display_path(path));
    if (code == CHANGED_MEANWHILE) return fmt::format("{} changed while it was being written to", display_path(path));
    return fmt::format("{}: {}", display_path(path), os_error_text(code));
}

std::expected<File, IoError> File::open_regular(const std::filesystem::path& path) {
    return open_regular_at(AT_FDCWD, path);
}

std::expected<File, IoError> File::open_regular_at(int folder, const std::filesystem::path& name) {
    // O_NOFOLLOW makes a link in the last name fail with ELOOP, which is reported as not a regular
    // file. O_NONBLOCK keeps the open of a FIFO from waiting for a writer before fstat rejects it.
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
    // With O_CREAT and O_EXCL the open fails with EEXIST when the name exists, a link included;
    // first_free reads that as taken and tries the next name.
    Fd fd(::openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(IoError{errno});
    return File(std::move(fd));
}

std::expected<File, IoError> File::open_for_lock(const std::filesystem::path& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    // An existing lock file is opened as it is, and only a missing one is created. Without O_EXCL,
    // two processes creating it at once both succeed.
    if (!fd.valid() && errno == ENOENT)
        fd = Fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(IoError{errno == ELOOP ? NOT_REGULAR_FILE : errno});
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(IoError{errno});
    if (!S_ISREG(st.st_mode)) return std::unexpected(IoError{NOT_REGULAR_FILE});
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

std::expected<Status, IoError> File::status() const { return os::status(fd_.get()); }

std::expected<std::string, IoError> File::after_last_line(std::size_t most) const {
    auto found = status();
    if (!found) return std::unexpected(found.error());
    constexpr std::size_t PIECE = 65536;
    std::string tail;  // the bytes read so far, from the end back
    auto end = static_cast<std::uint64_t>(std::max<std::int64_t>(found->size, 0));
    // A file that ends with its line feed, as every whole one does, answers from its last byte.
    if (end > 0) {
        char last = 0;
        ssize_t n = 0;
        do n = ::pread(fd_.get(), &last, 1, static_cast<off_t>(end - 1));
        while (n < 0 && errno == EINTR);
        if (n < 0) return std::unexpected(IoError{errno});
        if (n == 0) return std::unexpected(IoError{EIO});
        if (last == '\n') return tail;
    }
    // Reads backwards in pieces of up to 64 KiB until a line feed turns up. Example: a 4-byte file
    // of a, line feed, b, c is read as one piece, rfind finds the feed at 1, and the tail is bc. A
    // file with no feed at all answers with all of it.
    while (end > 0) {
        const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(PIECE, end));
        std::string piece(size, '\0');
        std::size_t got = 0;
        while (got < size) {
            const ssize_t n = ::pread(fd_.get(), piece.data() + got, size - got, static_cast<off_t>(end - size + got));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(IoError{errno});
            if (n == 0) return std::unexpected(IoError{EIO});  // cut shorter meanwhile
            got += static_cast<std::size_t>(n);
        }
        const std::size_t feed = piece.rfind('\n');
        if (feed != std::string::npos) {
            tail.insert(0, piece, feed + 1);
            break;
        }
        tail.insert(0, piece);
        // The size is checked after each piece without a feed, so at most one piece past `most` is
        // held before giving up with EFBIG.
        if (tail.size() > most) return std::unexpected(IoError{EFBIG});
        end -= size;
    }
    // The check is needed after the break as well, since the part of the last piece after its feed
    // can take the tail past `most`.
    if (tail.size() > most) return std::unexpected(IoError{EFBIG});
    return tail;
}

std::expected<void, IoError> File::cut_to(std::uint64_t size) {
    // Returning sync's result means success only once the new size has been flushed.
    if (::ftruncate(fd_.get(), static_cast<off_t>(size)) != 0) return std::unexpected(IoError{errno});
    return sync();
}

std::expected<void, IoError> File::close() {
    if (!fd_.valid()) return std::unexpected(IoError{EBADF});
    if (fd_.close() != 0) return std::unexpected(IoError{errno});
    return {};
}

NameForm dashed_names(std::string stem, std::string suffix) {
    // Number 1 carries no number: stem report and suffix .json give report.json for 1 and
    // report-3.json for 3.
    return [stem = std::move(stem), suffix = std::move(suffix)](unsigned n) {
        return n == 1 ? fmt::format("{}{}", stem, suffix) : fmt::format("{}-{}{}", stem, n, suffix);
    };
}

std::expected<std::filesystem::path, IoError> first_free(const std::filesystem::path& folder, const NameForm& form,
                                                         const NameClaim& claim) {
    // Names are tried from 1 up. EEXIST from the claim moves on to the next number, and any other
    // error stops the search. When all MOST_NAMES_TRIED names are taken, the result is EEXIST.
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
        // A name is free only when lstat fails with ENOENT. An existing entry, a dangling link, or
        // any other lstat error counts as taken. Nothing is created here.
        if (::lstat(path.c_str(), &st) != 0 && errno == ENOENT) return {};
        return std::unexpected(IoError{EEXIST});
    });
}

std::expected<NewFile, IoError> create_first_free(const std::filesystem::path& folder, const NameForm& form) {
    File file;
    // The claim creates the file itself, and on the success that ends the search the open File is
    // moved out of the lambda.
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

bool in_folder(const std::filesystem::path& file, const std::filesystem::path& folder) {
    std::error_code a, b;
    // Canonical forms resolve links and dot segments. The test holds only for a file directly
    // inside the folder, and either conversion failing gives false.
    const std::filesystem::path parent = std::filesystem::weakly_canonical(file, a).parent_path();
    const std::filesystem::path home = std::filesystem::weakly_canonical(folder, b);
    return !a && !b && parent == home;
}

std::expected<void, IoError> read_onto(const File& file, std::string& out, std::size_t most,
                                       const std::function<bool(std::string_view)>& enough) {
    constexpr std::size_t PIECE = 65536;
    // Reading stops at `most` bytes, at the end of the file, or once `enough` approves the bytes
    // held. `enough` is asked before each read, starting with whatever `out` already holds.
    while (out.size() < most && !(enough && enough(out))) {
        const std::size_t have = out.size();
        // The room reserved, else a piece (the string grows as it would); a piece at most where
        // `enough` is asked after each.
        const std::size_t spare = out.capacity() - have;
        // Example from read_file: a 1000-byte file reserved to at least 1001 asks for all its
        // spare room and gets 1000. It then asks for only the remaining spare room and gets 0, so
        // the string never grows past its reservation.
        const std::size_t asked = std::min(enough || spare == 0 ? PIECE : spare, most - have);
        std::expected<std::size_t, IoError> got = 0;
        // The callback reads straight into the grown buffer and returns have plus the bytes read,
        // so a short read or a failure leaves only bytes actually read in the string.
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
    // The one byte beyond the size leaves spare room for the read that finds the end of the file,
    // so that read needs no growth.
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
    // The error text carries no path, and invalid UTF-8 gives a fixed message.
    if (!bytes) return std::unexpected(bytes.error().text());
    if (!text::valid_utf8(*bytes)) return std::unexpected(std::string("stream did not contain valid UTF-8"));
    return std::move(*bytes);
}

}  // namespace movra::os
