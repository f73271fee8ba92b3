#pragma once
// A change of several files in a registry folder, whole or absent across a kill at any moment.
// Before its first file is placed, a journal naming every file it places, with the old bytes of
// each one it replaces, is written and flushed beside the registry's files; it is removed after
// the last. A journal found later belongs to a change that was cut: undoing it puts every
// replaced file back as it was and removes every new one, then the journal. Its writer held the
// write lock, so a journal is only ever undone by one who holds it now.

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace movra::registry {

inline constexpr std::string_view WRITE_JOURNAL_FILE = ".movra-write.journal";

// One file a change places.
struct FilePlacement {
    std::filesystem::path relative;  // inside the registry: "tables/bike.yaml"
    std::string bytes;
    std::optional<std::string> old;  // the bytes it replaces; none: the file is new
};

// Places the files in order, each whole, a new one only where nothing is; the caller holds the
// write lock. Two or more are journalled first. A failure undoes the files placed before it and
// answers "{path}: {why}"; when that undo fails as well, the journal stays for the next start.
// `placed`, when given, is called after the journal and after each file.
std::expected<void, std::string> place_files(const std::filesystem::path& root, std::span<const FilePlacement> files,
                                             const std::function<void()>& placed = {});

// Whether a journal is at `root`: a cut change, or one being placed now.
bool has_write_journal(const std::filesystem::path& root);

enum class Recovery {
    Nothing,  // no change was cut
    Undone,   // a cut change was undone
    Busy,     // another program holds the write lock: what is there is its own
};

// Undoes the cut change whose journal is at `root`; the caller holds the write lock. A journal
// that cannot be read, or an undo that fails, gives "{path}: {why}" and leaves the journal.
std::expected<Recovery, std::string> undo_cut_write(const std::filesystem::path& root);

// What a start does before it loads the registry: takes the write lock (waiting up to `wait`),
// undoes a cut change and removes the temporary files killed writes left in fields and tables.
// The lock file that cannot be opened gives its message.
std::expected<Recovery, std::string> recover_cut_write(const std::filesystem::path& root, std::chrono::milliseconds wait);

}  // namespace movra::registry
