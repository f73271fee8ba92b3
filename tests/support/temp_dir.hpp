#pragma once
// A fresh temporary folder for a test, made under the system's temporary folder with a unique name,
// and removed with all it holds when the test is done (even where a test took permissions away).

#include <filesystem>
#include <string_view>

namespace movra::test {

class TempDir {
public:
    // `prefix` starts the folder's name, so that a folder left behind tells which suite made it.
    explicit TempDir(std::string_view prefix = "movra-test");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& root() const { return root_; }
    // root/relative, without touching the disk.
    std::filesystem::path operator/(const std::filesystem::path& relative) const { return root_ / relative; }

    // Writes `text` to root/relative (folders made as needed); the full path.
    std::filesystem::path write(const std::filesystem::path& relative, std::string_view text) const;

private:
    std::filesystem::path root_;
};

}  // namespace movra::test
