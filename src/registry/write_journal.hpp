#pragma once
// A change of several files in a registry folder, whole or absent across a kill at any moment.
// Before its first file is placed, a journal naming every file it places, with the size and
// digest of the bytes it places there and the old bytes of each one it replaces, is written and
// flushed beside the registry's files; it is removed after the last. A journal found later
// belongs to a change that was cut: undoing it puts every replaced file back as it was and
// removes every new one, then the journal, but only while each file holds what the change placed
// (or what was there before). A file edited since means the person went on from the change: then
// nothing is undone, and the journal stays to say so. Its writer held the write lock, so a journal
// is only ever undone by one who holds it now.
//
// Every write starts from the registry folder's open descriptor (the one the write lock is held
// on) and opens fields/ and tables/ from there without following a link, so that no journal,
// however it was made, can remove or write a file outside the registry.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "registry/write_lock.hpp"

namespace movra::registry {

inline constexpr std::string_view WRITE_JOURNAL_FILE = ".movra-write.journal";
// More than a journal of any save holds (the old text of one table): a larger one was not made
// by a save, and is not read.
inline constexpr std::uint64_t MOST_JOURNAL_BYTES = std::uint64_t{64} << 20;

// One file a change places.
struct FilePlacement {
    std::filesystem::path relative;  // inside the registry: "tables/bike.yaml"
    std::string bytes;
    std::optional<std::string> old;  // the bytes it replaces; none: the file is new
};

struct Placing {
    // Called after the journal and after each file.
    std::function<void()> placed;
    // Judges the registry as the placed files left it, before the journal goes: a message undoes
    // the change and is the answer.
    std::function<std::expected<void, std::string>()> verify;
};

// Places the files in order, each whole, a new one only where nothing is, under the held write
// lock; the journal comes first. A failure undoes the files placed before it and answers
// "{path}: {why}" (or verify's message); when that undo fails as well, the journal stays for the
// next start and the undo's message is the answer.
std::expected<void, std::string> place_files(const WriteLock& lock, std::span<const FilePlacement> files,
                                             const Placing& placing = {});
// The same under the write lock of `root`, taken here without waiting.
std::expected<void, std::string> place_files(const std::filesystem::path& root, std::span<const FilePlacement> files,
                                             const std::function<void()>& placed = {});

// Whether a journal is at `root`: a cut change, or one being placed now. Only a look: nothing is
// read, taken or changed.
bool has_write_journal(const std::filesystem::path& root);

// A journal at a registry's root as an undo would find it, judged by reading alone: no lock is
// taken and nothing is changed (what `check` and the studio's state say).
struct CutWrite {
    enum class Verdict {
        None,      // no journal
        Undoable,  // the next start undoes it (or it is a save being placed now)
        Edited,    // a file the save placed was edited since: nothing will be undone
        Refused,   // it cannot be undone (see undo_cut_write)
    };
    Verdict verdict = Verdict::None;
    std::string why;  // for Edited and Refused: what the undo says after "{journal}: "
    // "{journal}: {why}", as the undo says it.
    std::string message(const std::filesystem::path& root) const;
};
CutWrite look_at_cut_write(const std::filesystem::path& root);

enum class Recovery {
    Nothing,  // no change was cut
    Undone,   // a cut change was undone
    Busy,     // another program holds the write lock: what is there is its own
};

// Undoes the cut change whose journal is in the locked registry. A journal that cannot be read,
// names anything but a plain file of fields/ or tables/, is larger than MOST_JOURNAL_BYTES, or
// whose folders or files are links, is refused with nothing touched; that and an undo that fails
// give "{journal}: a save was cut here and is not undone: {why}" and leave the journal. One whose
// files were edited since the save placed them is left whole, the journal with it: "{journal}:
// the save cut here left tables/x.yaml edited since; nothing was undone." and what to do.
std::expected<Recovery, std::string> undo_cut_write(const WriteLock& lock);

// Removes the temporary files killed writes left: the journal's in the registry folder, and any
// in fields/ and tables/. Under the held lock, since a live writer's are its own.
void remove_leftovers(const WriteLock& lock);

// What a start does before it loads the registry: takes the write lock (waiting up to `wait`),
// undoes a cut change and removes the leftovers. A folder that cannot be opened gives its message.
std::expected<Recovery, std::string> recover_cut_write(const std::filesystem::path& root, std::chrono::milliseconds wait);

}  // namespace movra::registry
