#pragma once
// The registry folder as the loader and the evidence check read it: the files on disk, with
// files held in memory laid over them, so that a change is checked whole before anything of it
// is written.

#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/line.hpp"
#include "capture/read.hpp"
#include "os/folder.hpp"

namespace movra::registry {

class FolderView;

// One folder of a view, opened once: the names of its entries, and its files read by name
// relative to the open folder, so that reading many files costs no walk of the whole path each.
class OpenFolder {
public:
    // The entries' names in the order the system lists them, then the laid files not listed.
    const std::vector<std::string>& names() const { return names_; }
    // The whole file `name` as UTF-8 text, read into `buffer` (kept for the next file): a view of
    // the buffer or of the laid text; the reasons as FolderView::read_utf8 gives them.
    std::expected<std::string_view, std::string> read_utf8(std::string_view name, std::string& buffer) const;

private:
    friend class FolderView;
    OpenFolder(const FolderView& view, std::filesystem::path path, os::Folder folder)
        : view_(&view), path_(std::move(path)), folder_(std::move(folder)) {}

    const FolderView* view_;
    std::filesystem::path path_;
    os::Folder folder_;  // listed once; opens the files
    std::vector<std::string> names_;
};

class FolderView {
public:
    // The folder as it is on disk.
    explicit FolderView(std::filesystem::path root) : root_(std::move(root)) {}

    const std::filesystem::path& root() const { return root_; }

    // From now on `relative` (a path inside the root: "tables/x.yaml") reads as `text` and is
    // listed in its folder, whatever the disk holds there.
    void lay(const std::filesystem::path& relative, std::string text);

    // The entries of the folder `relative` ("tables"): what the disk lists, with the laid files
    // added. The folder itself is not followed through a link. "{folder}: {system error}" when it
    // cannot be listed.
    std::expected<std::vector<std::filesystem::path>, std::string> list(std::string_view relative) const;
    // The same folder opened for reading its files by name; the same message when it cannot be.
    std::expected<OpenFolder, std::string> open(std::string_view relative) const;
    // The whole file as UTF-8 text (a laid one, or a regular file on disk): the reason otherwise,
    // "not a regular file" for a link, a device or a FIFO.
    std::expected<std::string, std::string> read_utf8(const std::filesystem::path& path) const;
    // A capture file's lines; the message names the path, as capture::read_capture's does.
    std::expected<std::vector<capture::Line>, std::string> read_capture(const std::filesystem::path& path) const;
    // The size of a file in bytes (a laid one's text); 0 when it cannot be known.
    std::size_t size_of(const std::filesystem::path& path) const;
    // The same lines handed to `take` one at a time as they are read, the packets in the written
    // form to `take_packet` when given (capture::stream_capture).
    std::expected<void, std::string> stream_capture(const std::filesystem::path& path,
                                                    const std::function<void(capture::Line&&)>& take,
                                                    const capture::TakePacket& take_packet = {}) const;

private:
    friend class OpenFolder;
    const std::string* laid(const std::filesystem::path& path) const;

    std::filesystem::path root_;
    std::map<std::filesystem::path, std::string> laid_;  // by full path
};

}  // namespace movra::registry
