/*
 * Creates a file exclusively and writes all of its bytes, removing it again when the write or the
 * close fails.
 */
#include "studio/state/new_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "text/fd.hpp"

namespace movra::studio {

std::expected<void, text::IoError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
    text::Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!fd.valid()) return std::unexpected(text::IoError{errno});
    // The unlink is reached only after this call created the file, since O_EXCL refused any that
    // was there.
    auto failed = [&](int code) -> std::expected<void, text::IoError> {
        ::unlink(path.c_str());
        return std::unexpected(text::IoError{code});
    };
    if (auto written = text::write_all(fd.get(), bytes); !written) return failed(written.error().error.code);
    // A failing close also counts as a failed write.
    if (fd.close() != 0) return failed(errno);
    return {};
}

}  // namespace movra::studio
