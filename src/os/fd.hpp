#pragma once
// An open file descriptor that is closed exactly once, what a descriptor or a name is (its kind,
// identity and links), the text of a failed system call, the loop that writes all of a text and the
// one read that a signal does not cut short.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace movra::os {

// The system's message for an error code followed by " (os error N)":
// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// A code no system call gives: the path names something other than a regular file (a link, a
// device, a FIFO, a socket). Its text is "not a regular file".
inline constexpr int NOT_REGULAR_FILE = -1;
// The same for a folder: a link where a folder is read. Its text is "not a folder".
inline constexpr int NOT_REGULAR_FOLDER = -2;
// A file that is also reached by another name (a hard link), where a write must reach one file
// only. Its text is "linked under another name too".
inline constexpr int MORE_THAN_ONE_NAME = -3;
// A file that no longer ends where its writer read its end: another wrote to it meanwhile. Its
// text is "changed while it was being written to".
inline constexpr int CHANGED_MEANWHILE = -4;

struct IoError {
    int code = 0;
    std::string text() const;
};

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept;
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd();

    int get() const { return fd_; }
    bool valid() const { return fd_ >= 0; }
    // Closes now, so that a failed close (a lost write) is seen: 0, or -1 with errno set.
    int close();
    // Hands the descriptor over to an owner of another kind (a folder listing): this holds none after.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }

private:
    int fd_ = -1;
};

// A file as the system knows it, whatever names reach it: its device and inode.
struct Identity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    friend bool operator==(const Identity&, const Identity&) = default;
};

// What a name is, as the system's look-up gives it.
struct Status {
    enum class Kind { File, Folder, Link, Other };
    Kind kind = Kind::Other;
    Identity identity;
    std::uint32_t mode = 0;
    std::uint64_t links = 0;
    std::int64_t size = 0;
    std::int64_t modified_ns = 0;
    std::int64_t changed_ns = 0;
};

// `path` looked up, its final link followed or not.
std::expected<Status, IoError> status(const std::filesystem::path& path, bool follow_link);
// The same for `name` from the open folder `folder`.
std::expected<Status, IoError> status_at(int folder, const std::filesystem::path& name, bool follow_link);
// What the open descriptor `fd` is.
std::expected<Status, IoError> status(int fd);
// A write that stopped: why, and how many bytes went out before it did.
struct WriteError {
    IoError error;
    std::size_t written = 0;
};

// Writes every byte, going on after partial writes and interruptions.
std::expected<void, WriteError> write_all(int fd, std::string_view bytes);

// The same, for a line that must be whole or absent: a write that stops half-way is taken back when
// its bytes end a regular file, so its piece cannot join the next write.
std::expected<void, WriteError> write_or_take_back(int fd, std::string_view bytes);

// Reads up to `size` bytes into `buffer`, again when a signal interrupts the read before any byte
// came: the bytes read, 0 at the end of the file.
std::expected<std::size_t, IoError> read_some(int fd, char* buffer, std::size_t size);

}  // namespace movra::os
