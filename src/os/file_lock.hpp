#pragma once
// One writer of a file at a time, across programs and within one: an open file description lock
// on the whole file, which conflicts with every other open of the file (in this program too),
// never with the description that holds it, and goes when the holder ends, however it ends.

#include <chrono>
#include <expected>

#include "os/fd.hpp"
#include "os/file.hpp"

namespace movra::os {

class FileLock {
public:
    // Takes the write lock of the open `file` (opened for writing), trying until `wait` has passed
    // (once for none): EWOULDBLOCK while another open of the file held it all that time.
    static std::expected<FileLock, IoError> take(const File& file, std::chrono::milliseconds wait);

    FileLock(FileLock&&) noexcept = default;
    FileLock& operator=(FileLock&& other) noexcept;
    ~FileLock();

private:
    explicit FileLock(Fd held) : held_(std::move(held)) {}
    void let_go();
    // A descriptor of the same open description: the lock stays while the file is closed before
    // this goes, and letting go never reaches a descriptor the number was given to since.
    Fd held_;
};

}  // namespace movra::os
