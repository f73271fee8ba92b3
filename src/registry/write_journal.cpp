#include "registry/write_journal.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <initializer_list>
#include <vector>

#include <fmt/format.h>

#include "os/file.hpp"
#include "os/folder.hpp"
#include "text/digest.hpp"

namespace movra::registry {
namespace {

namespace fs = std::filesystem;

// The journal's text: a first line, then one entry a file in the order placed. A new file is
// "new <size> <digest> <path>"; a replaced one "old <old size> <size> <digest> <path>", its old
// bytes and a line feed; <size> and <digest> (FNV-1a, 16 hexadecimal digits) are those of the
// bytes the change places there. Sizes make it safe for any bytes; the journal is placed whole
// (written aside, flushed, renamed), so a journal there is never cut short.
//
// The first line says the form. The first form ("movra-write-journal 1", "new <path>" and
// "old <old size> <path>") says nothing of what was placed: it is still read, and undone whatever
// its files hold, as it always was. A reader of the first form alone refuses the second whole for
// its first line, and so leaves it and every file as they are.
constexpr std::string_view FIRST_LINE = "movra-write-journal 2\n";
constexpr std::string_view FIRST_FORM_LINE = "movra-write-journal 1\n";
constexpr std::string_view NEW_WORD = "new ";
constexpr std::string_view OLD_WORD = "old ";
// The folders a change writes into.
constexpr std::array<std::string_view, 2> FOLDERS = {"fields", "tables"};
// How the journal's own temporary files begin: ".{name}.tmp-", as every temporary file's.
constexpr std::string_view JOURNAL_TEMPORARY = "..movra-write.journal.tmp-";

// What a change placed in one file.
struct Placed {
    std::uint64_t size = 0;
    std::uint64_t digest = 0;
    static Placed of(std::string_view bytes) { return {bytes.size(), text::fnv1a_64(bytes)}; }
    friend bool operator==(const Placed&, const Placed&) = default;
};

// One file of a change: which of FOLDERS it is in, and its name there.
struct Entry {
    std::size_t folder = 0;
    std::string name;
    std::optional<std::string> old;
    std::optional<Placed> placed;  // none in a journal of the first form
};

fs::path relative_of(const Entry& entry) { return fs::path(FOLDERS[entry.folder]) / entry.name; }

// A path a journal may name: a plain, visible name in one of the registry's folders; anything
// else is not undone, so that a journal can never remove or write a file elsewhere.
std::optional<Entry> entry_of(std::string_view path) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    const std::string_view folder = path.substr(0, slash);
    const std::string_view name = path.substr(slash + 1);
    if (name.empty() || name.starts_with('.') ||
        name.find_first_of(std::string_view("/\n\0", 3)) != std::string_view::npos)
        return std::nullopt;
    for (std::size_t i = 0; i < FOLDERS.size(); ++i)
        if (folder == FOLDERS[i]) return Entry{i, std::string(name), std::nullopt};
    return std::nullopt;
}

std::string journal_text(std::span<const Entry> entries) {
    std::string text(FIRST_LINE);
    for (const Entry& entry : entries) {
        const std::string path = relative_of(entry).generic_string();
        const Placed placed = entry.placed.value_or(Placed{});
        if (entry.old)
            text += fmt::format("{}{} {} {:016x} {}\n{}\n", OLD_WORD, entry.old->size(), placed.size, placed.digest,
                                path, *entry.old);
        else
            text += fmt::format("{}{} {:016x} {}\n", NEW_WORD, placed.size, placed.digest, path);
    }
    return text;
}

constexpr std::string_view NOT_OURS = "it is not one this program writes";

// Takes a number and the space after it from the front of `line`, in `base`.
std::optional<std::uint64_t> take_number(std::string_view& line, int base) {
    std::uint64_t value = 0;
    const char* end = line.data() + line.size();
    const auto [rest, ec] = std::from_chars(line.data(), end, value, base);
    if (ec != std::errc{} || rest == line.data() || rest == end || *rest != ' ') return std::nullopt;
    line.remove_prefix(static_cast<std::size_t>(rest - line.data()) + 1);
    return value;
}

// What the change placed, in the second form: "<size> <digest> " taken from the front of `line`.
std::optional<Placed> take_placed(std::string_view& line) {
    auto size = take_number(line, 10);
    if (!size) return std::nullopt;
    const std::size_t before = line.size();
    auto digest = take_number(line, 16);
    // Sixteen digits and the space after them.
    if (!digest || before - line.size() != 17) return std::nullopt;
    return Placed{*size, *digest};
}

std::expected<std::vector<Entry>, std::string> read_journal(std::string_view text) {
    const auto broken = [] { return std::unexpected(std::string(NOT_OURS)); };
    const bool second_form = text.starts_with(FIRST_LINE);
    if (!second_form && !text.starts_with(FIRST_FORM_LINE)) return broken();
    std::size_t at = (second_form ? FIRST_LINE : FIRST_FORM_LINE).size();
    std::vector<Entry> entries;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return broken();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        std::optional<std::string> old;
        std::optional<Placed> placed;
        if (line.starts_with(NEW_WORD)) {
            line.remove_prefix(NEW_WORD.size());
            if (second_form && !(placed = take_placed(line))) return broken();
        } else if (line.starts_with(OLD_WORD)) {
            line.remove_prefix(OLD_WORD.size());
            auto size = take_number(line, 10);
            if (!size) return broken();
            if (second_form && !(placed = take_placed(line))) return broken();
            if (*size > text.size() - at || text.size() - at - *size < 1 || text[at + *size] != '\n') return broken();
            old.emplace(text.substr(at, *size));
            at += *size + 1;
        } else {
            return broken();
        }
        auto entry = entry_of(line);
        if (!entry) return broken();
        entry->old = std::move(old);
        entry->placed = placed;
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// The folders of the registry a change writes into, each opened from the registry folder's
// descriptor and never through a link; one is opened only when a change needs it.
class Folders {
public:
    Folders(const os::Folder& root_folder, const fs::path& root) : root_folder_(root_folder), root_(root) {}

    // The folder of FOLDERS[i]: "{root}/tables is not a folder" for a link, the system's reason
    // for anything else that cannot be opened.
    std::expected<const os::Folder*, std::string> get(std::size_t i) {
        if (!open_[i].valid()) {
            auto folder = root_folder_.open_folder(FOLDERS[i]);
            if (!folder) return std::unexpected(os::path_error(root_ / FOLDERS[i], folder.error().code));
            open_[i] = std::move(*folder);
        }
        return &open_[i];
    }

    const os::Folder& root_folder() const { return root_folder_; }
    const fs::path& root() const { return root_; }
    fs::path path_of(const Entry& entry) const { return root_ / relative_of(entry); }

private:
    const os::Folder& root_folder_;
    const fs::path& root_;
    std::array<os::Folder, FOLDERS.size()> open_;
};

// Removes `name` from the open folder; nothing there is no failure.
std::expected<void, int> remove_at(const os::Folder& folder, const std::string& name) {
    auto removed = folder.remove(name);
    if (!removed && removed.error().code != ENOENT) return std::unexpected(removed.error().code);
    return {};
}

std::expected<void, int> place_at(const os::Folder& folder, const std::string& name, std::string_view bytes,
                                  bool replace) {
    auto placed = folder.place(name, bytes, replace);
    if (!placed) return std::unexpected(placed.error().code);
    return {};
}

// What one file of a change holds now.
enum class Holds {
    Before,  // what was there before the change: nothing, or the old bytes
    Placed,  // what the change placed (for a journal of the first form: whatever it holds)
    Edited,  // anything else: changed (or removed) since the change placed it
};

// The size and digest of the regular file `name` in `folder`, read piece by piece; none when
// nothing is there. Only a size one of `sizes` is read at all: another one matches nothing.
std::expected<std::optional<Placed>, int> held(const os::Folder& folder, const std::string& name,
                                               std::initializer_list<std::uint64_t> sizes) {
    auto file = folder.open_regular(name);
    if (!file) {
        if (file.error().code == ENOENT) return std::nullopt;
        return std::unexpected(file.error().code == EISDIR ? os::NOT_REGULAR_FILE : file.error().code);
    }
    auto found = file->status();
    if (!found) return std::unexpected(found.error().code);
    const auto size = static_cast<std::uint64_t>(std::max<std::int64_t>(found->size, 0));
    if (std::ranges::find(sizes, size) == sizes.end()) return Placed{size, 0};
    text::Fnv1a64 digest;
    std::uint64_t read = 0;
    std::string piece(std::size_t{1} << 16, '\0');
    for (;;) {
        auto got = os::read_some(file->get(), piece.data(), piece.size());
        if (!got) return std::unexpected(got.error().code);
        if (*got == 0) break;
        digest.add(std::string_view(piece).substr(0, *got));
        read += *got;
    }
    return Placed{read, digest.value()};
}

// Judged on the file's bytes, never on its name or times: a hand edit that keeps the size, or a
// copy over it of other bytes, is an edit all the same.
std::expected<Holds, std::string> holds_now(Folders& folders, const Entry& entry) {
    auto folder = folders.get(entry.folder);
    if (!folder) return std::unexpected(folder.error());
    if (!entry.placed) {
        // The first form: a plain file or nothing, undone whatever it holds.
        auto found = (*folder)->status(entry.name);
        if (!found && found.error().code != ENOENT)
            return std::unexpected(os::path_error(folders.path_of(entry), found.error().code));
        if (found && found->kind != os::Status::Kind::File)
            return std::unexpected(os::path_error(folders.path_of(entry), os::NOT_REGULAR_FILE));
        return Holds::Placed;
    }
    const Placed placed = *entry.placed;
    auto now = held(**folder, entry.name, {placed.size, entry.old ? entry.old->size() : placed.size});
    if (!now) return std::unexpected(os::path_error(folders.path_of(entry), now.error()));
    // Nothing is what was there before a new file, and a removal of a replaced one an edit.
    if (!*now) return entry.old ? Holds::Edited : Holds::Before;
    if (**now == placed) return Holds::Placed;
    if (entry.old && **now == Placed::of(*entry.old)) return Holds::Before;
    return Holds::Edited;
}

// Puts one file back as it was before the change: the old bytes, or nothing for a new file.
std::expected<void, std::string> undo_entry(Folders& folders, const Entry& entry) {
    auto folder = folders.get(entry.folder);
    if (!folder) return std::unexpected(folder.error());
    auto undone = entry.old ? place_at(**folder, entry.name, *entry.old, true) : remove_at(**folder, entry.name);
    if (!undone) return std::unexpected(os::path_error(folders.path_of(entry), undone.error()));
    return {};
}

fs::path journal_path(const fs::path& root) { return root / WRITE_JOURNAL_FILE; }

std::string journal_message(const fs::path& root, std::string_view why) {
    return fmt::format("{}: {}", os::display_path(journal_path(root)), why);
}

std::string not_undone_why(std::string_view why) {
    return fmt::format("a save was cut here and is not undone: {}", why);
}

// Said when a file the change placed was changed since: the change is left whole, as the person
// went on from it, and so is the journal, so that `check` goes on saying so until they decide.
std::string edited_why(std::span<const Entry> entries, std::span<const Holds> holds) {
    std::vector<std::string> edited;
    std::vector<std::string> written;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::string path = relative_of(entries[i]).generic_string();
        if (holds[i] == Holds::Edited) edited.push_back(path);
        if (holds[i] != Holds::Before) written.push_back(path);
    }
    return fmt::format(
        "the save cut here left {} edited since; nothing was undone. Look over the save's files ({}), then "
        "remove {} to keep them as they are; until then no save is written into this registry.",
        fmt::join(edited, " and "), fmt::join(written, ", "), WRITE_JOURNAL_FILE);
}

// What undoing the entries would come to, read alone: every file's kind and bytes judged before
// anything is undone, so that a journal aimed at a link, or one whose files were edited since,
// touches nothing at all.
struct Judged {
    std::vector<Holds> holds;
    std::optional<std::string> refused;  // why nothing is undone, after "{journal}: "
};

Judged judge_entries(Folders& folders, std::span<const Entry> entries) {
    Judged judged;
    for (const Entry& entry : entries) {
        auto holds = holds_now(folders, entry);
        if (!holds) {
            judged.refused = not_undone_why(holds.error());
            return judged;
        }
        judged.holds.push_back(*holds);
    }
    if (std::ranges::find(judged.holds, Holds::Edited) != judged.holds.end())
        judged.refused = edited_why(entries, judged.holds);
    return judged;
}

// Undoes the entries in the reverse of their order, then removes the journal; the message, after
// the journal's path, when nothing or not all could be undone.
std::expected<void, std::string> undo_entries(Folders& folders, std::span<const Entry> entries) {
    const Judged judged = judge_entries(folders, entries);
    if (judged.refused) return std::unexpected(journal_message(folders.root(), *judged.refused));
    for (std::size_t i = entries.size(); i-- > 0;) {
        if (judged.holds[i] != Holds::Placed) continue;
        if (auto undone = undo_entry(folders, entries[i]); !undone)
            return std::unexpected(journal_message(folders.root(), not_undone_why(undone.error())));
    }
    if (auto removed = remove_at(folders.root_folder(), std::string(WRITE_JOURNAL_FILE)); !removed)
        return std::unexpected(journal_message(
            folders.root(), not_undone_why(os::path_error(journal_path(folders.root()), removed.error()))));
    return {};
}

// The journal's bytes, read from the registry folder's descriptor; its size is looked at before
// a byte is read.
std::expected<std::string, std::string> read_journal_file(const os::Folder& root_folder, bool& none) {
    auto file = root_folder.open_regular(fs::path(WRITE_JOURNAL_FILE));
    if (!file) {
        none = file.error().code == ENOENT;
        if (file.error().code == os::NOT_REGULAR_FILE) return std::unexpected(std::string(NOT_OURS));
        return std::unexpected(os::os_error_text(file.error().code));
    }
    auto found = os::status(file->get());
    if (!found) return std::unexpected(found.error().text());
    const auto too_large = [] { return std::unexpected(std::string("it is larger than any save writes")); };
    if (found->size < 0 || static_cast<std::uint64_t>(found->size) > MOST_JOURNAL_BYTES) return too_large();
    std::string text;
    text.reserve(static_cast<std::size_t>(found->size) + 1);
    // One byte more than the most, to see a journal that grew past it since.
    if (auto read = os::read_onto(*file, text, MOST_JOURNAL_BYTES + 1); !read)
        return std::unexpected(read.error().text());
    if (text.size() > MOST_JOURNAL_BYTES) return too_large();
    return text;
}

// The journal at the registry folder and its entries; none when there is no journal, and why it
// is not undone (after "{journal}: ") when it cannot be read.
std::expected<std::optional<std::vector<Entry>>, std::string> journal_entries(const os::Folder& root_folder) {
    bool none = false;
    auto text = read_journal_file(root_folder, none);
    if (!text) {
        if (none) return std::nullopt;
        return std::unexpected(not_undone_why(text.error()));
    }
    auto entries = read_journal(*text);
    if (!entries) return std::unexpected(not_undone_why(entries.error()));
    return std::move(*entries);
}

}  // namespace

std::expected<void, std::string> place_files(const WriteLock& lock, std::span<const FilePlacement> files,
                                             const Placing& placing) {
    const auto hook = [&] {
        if (placing.placed) placing.placed();
    };
    std::vector<Entry> entries;
    for (const FilePlacement& file : files) {
        auto entry = entry_of(file.relative.generic_string());
        if (!entry) return std::unexpected(os::path_error(lock.root() / file.relative, os::NOT_REGULAR_FILE));
        entry->old = file.old;
        entry->placed = Placed::of(file.bytes);
        entries.push_back(std::move(*entry));
    }
    const std::string journal = journal_text(entries);
    if (journal.size() > MOST_JOURNAL_BYTES) return std::unexpected(os::path_error(journal_path(lock.root()), EFBIG));
    Folders folders(lock.folder(), lock.root());
    for (const Entry& entry : entries)
        if (auto folder = folders.get(entry.folder); !folder) return std::unexpected(folder.error());

    if (auto w = place_at(lock.folder(), std::string(WRITE_JOURNAL_FILE), journal, false); !w)
        return std::unexpected(os::path_error(journal_path(lock.root()), w.error()));
    hook();
    // Should an undo fail (or meet a file edited since it was placed), the journal stays and the
    // next start says so or undoes the rest.
    const auto undo = [&](std::size_t placed, std::string answer) -> std::unexpected<std::string> {
        if (auto undone = undo_entries(folders, std::span(entries).first(placed)); !undone)
            return std::unexpected(std::move(undone.error()));
        return std::unexpected(std::move(answer));
    };
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const Entry& entry = entries[i];
        if (auto one = place_at(**folders.get(entry.folder), entry.name, files[i].bytes, files[i].old.has_value()); !one)
            return undo(i, os::path_error(folders.path_of(entry), one.error()));
        hook();
    }
    if (placing.verify) {
        if (auto judged = placing.verify(); !judged) return undo(entries.size(), std::move(judged.error()));
    }
    if (auto r = remove_at(lock.folder(), std::string(WRITE_JOURNAL_FILE)); !r)
        return std::unexpected(os::path_error(journal_path(lock.root()), r.error()));
    return {};
}

std::expected<void, std::string> place_files(const fs::path& root, std::span<const FilePlacement> files,
                                             const std::function<void()>& placed) {
    auto lock = WriteLock::take(root, std::chrono::milliseconds(0));
    if (!lock) return std::unexpected(std::move(lock.error().message));
    return place_files(*lock, files, Placing{placed, {}});
}

bool has_write_journal(const fs::path& root) {
    // A journal that cannot even be looked at counts as there: the one who undoes it says why.
    auto found = os::status(journal_path(root), false);
    return found || (found.error().code != ENOENT && found.error().code != ENOTDIR);
}

CutWrite look_at_cut_write(const fs::path& root) {
    auto root_folder = os::Folder::open(root, true);
    if (!root_folder) return {};
    auto entries = journal_entries(*root_folder);
    if (!entries) return {CutWrite::Verdict::Refused, std::move(entries.error())};
    if (!*entries) return {};
    Folders folders(*root_folder, root);
    Judged judged = judge_entries(folders, **entries);
    if (!judged.refused) return {CutWrite::Verdict::Undoable, {}};
    const bool edited = std::ranges::find(judged.holds, Holds::Edited) != judged.holds.end();
    return {edited ? CutWrite::Verdict::Edited : CutWrite::Verdict::Refused, std::move(*judged.refused)};
}

std::string CutWrite::message(const fs::path& root) const { return journal_message(root, why); }

std::expected<Recovery, std::string> undo_cut_write(const WriteLock& lock) {
    auto entries = journal_entries(lock.folder());
    if (!entries) return std::unexpected(journal_message(lock.root(), entries.error()));
    if (!*entries) return Recovery::Nothing;
    Folders folders(lock.folder(), lock.root());
    if (auto undone = undo_entries(folders, **entries); !undone) return std::unexpected(std::move(undone.error()));
    return Recovery::Undone;
}

void remove_leftovers(const WriteLock& lock) {
    lock.folder().remove_files([](std::string_view name) { return name.starts_with(JOURNAL_TEMPORARY); });
    Folders folders(lock.folder(), lock.root());
    for (std::size_t i = 0; i < FOLDERS.size(); ++i)
        if (auto folder = folders.get(i)) (*folder)->remove_files(os::is_temporary_name);
}

std::expected<Recovery, std::string> recover_cut_write(const fs::path& root, std::chrono::milliseconds wait) {
    auto lock = WriteLock::take(root, wait);
    if (!lock) {
        if (lock.error().busy) return Recovery::Busy;
        return std::unexpected(lock.error().message);
    }
    auto recovered = undo_cut_write(*lock);
    remove_leftovers(*lock);
    return recovered;
}

}  // namespace movra::registry
