#include "registry/write_journal.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "os/file.hpp"
#include "os/folder.hpp"

namespace movra::registry {
namespace {

namespace fs = std::filesystem;

// The journal's text: a first line, then one entry a file in the order placed. A new file is
// "new <path>"; a replaced one "old <size> <path>", its old bytes and a line feed. Sizes make it
// safe for any bytes; the journal is placed whole (written aside, flushed, renamed), so a journal
// there is never cut short.
constexpr std::string_view FIRST_LINE = "movra-write-journal 1\n";
constexpr std::string_view NEW_WORD = "new ";
constexpr std::string_view OLD_WORD = "old ";
// The folders a change writes into.
constexpr std::array<std::string_view, 2> FOLDERS = {"fields", "tables"};
// How the journal's own temporary files begin: ".{name}.tmp-", as every temporary file's.
constexpr std::string_view JOURNAL_TEMPORARY = "..movra-write.journal.tmp-";

// One file of a change: which of FOLDERS it is in, and its name there.
struct Entry {
    std::size_t folder = 0;
    std::string name;
    std::optional<std::string> old;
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
        if (entry.old)
            text += fmt::format("{}{} {}\n{}\n", OLD_WORD, entry.old->size(), path, *entry.old);
        else
            text += fmt::format("{}{}\n", NEW_WORD, path);
    }
    return text;
}

constexpr std::string_view NOT_OURS = "it is not one this program writes";

std::expected<std::vector<Entry>, std::string> read_journal(std::string_view text) {
    const auto broken = [] { return std::unexpected(std::string(NOT_OURS)); };
    if (!text.starts_with(FIRST_LINE)) return broken();
    std::size_t at = FIRST_LINE.size();
    std::vector<Entry> entries;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return broken();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        std::string_view path;
        std::optional<std::string> old;
        if (line.starts_with(NEW_WORD)) {
            path = line.substr(NEW_WORD.size());
        } else if (line.starts_with(OLD_WORD)) {
            line.remove_prefix(OLD_WORD.size());
            std::size_t size = 0;
            const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), size);
            if (ec != std::errc{} || rest == line.data() || rest == line.data() + line.size() || *rest != ' ')
                return broken();
            path = line.substr(static_cast<std::size_t>(rest - line.data()) + 1);
            if (size > text.size() - at || text.size() - at - size < 1 || text[at + size] != '\n') return broken();
            old.emplace(text.substr(at, size));
            at += size + 1;
        } else {
            return broken();
        }
        auto entry = entry_of(path);
        if (!entry) return broken();
        entry->old = std::move(old);
        entries.push_back(std::move(*entry));
    }
    return entries;
}

// The folders of the registry a change writes into, each opened from the registry folder's
// descriptor and never through a link; one is opened only when a change needs it.
class Folders {
public:
    explicit Folders(const WriteLock& lock) : lock_(lock) {}

    // The folder of FOLDERS[i]: "{root}/tables is not a folder" for a link, the system's reason
    // for anything else that cannot be opened.
    std::expected<const os::Folder*, std::string> get(std::size_t i) {
        if (!open_[i].valid()) {
            auto folder = lock_.folder().open_folder(FOLDERS[i]);
            if (!folder) return std::unexpected(os::path_error(lock_.root() / FOLDERS[i], folder.error().code));
            open_[i] = std::move(*folder);
        }
        return &open_[i];
    }

    fs::path path_of(const Entry& entry) const { return lock_.root() / relative_of(entry); }

private:
    const WriteLock& lock_;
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

// Puts one file back as it was before the change: the old bytes, or nothing for a new file.
std::expected<void, std::string> undo_entry(Folders& folders, const Entry& entry) {
    auto folder = folders.get(entry.folder);
    if (!folder) return std::unexpected(folder.error());
    auto undone = entry.old ? place_at(**folder, entry.name, *entry.old, true) : remove_at(**folder, entry.name);
    if (!undone) return std::unexpected(os::path_error(folders.path_of(entry), undone.error()));
    return {};
}

// Undoes the entries in the reverse of their order, then removes the journal.
std::expected<void, std::string> undo_entries(const WriteLock& lock, Folders& folders, std::span<const Entry> entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (auto undone = undo_entry(folders, *it); !undone) return undone;
    if (auto removed = remove_at(lock.folder(), std::string(WRITE_JOURNAL_FILE)); !removed)
        return std::unexpected(os::path_error(lock.root() / WRITE_JOURNAL_FILE, removed.error()));
    return {};
}

// Every folder and file the entries name is a folder and a regular file (or nothing): checked
// before anything is undone, so that a journal aimed at a link touches nothing at all.
std::expected<void, std::string> plain_files(Folders& folders, std::span<const Entry> entries) {
    for (const Entry& entry : entries) {
        auto folder = folders.get(entry.folder);
        if (!folder) return std::unexpected(folder.error());
        auto found = (*folder)->status(entry.name);
        if (!found) {
            if (found.error().code == ENOENT) continue;
            return std::unexpected(os::path_error(folders.path_of(entry), found.error().code));
        }
        if (found->kind != os::Status::Kind::File)
            return std::unexpected(os::path_error(folders.path_of(entry), os::NOT_REGULAR_FILE));
    }
    return {};
}

// The journal's bytes, read from the registry folder's descriptor; its size is looked at before
// a byte is read.
std::expected<std::string, std::string> read_journal_file(const WriteLock& lock, bool& none) {
    auto file = lock.folder().open_regular(fs::path(WRITE_JOURNAL_FILE));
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

std::string not_undone(const WriteLock& lock, std::string_view why) {
    return fmt::format("{}: a save was cut here and is not undone: {}",
                       os::display_path(lock.root() / WRITE_JOURNAL_FILE), why);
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
        entries.push_back(std::move(*entry));
    }
    const std::string journal = journal_text(entries);
    const fs::path journal_path = lock.root() / WRITE_JOURNAL_FILE;
    if (journal.size() > MOST_JOURNAL_BYTES) return std::unexpected(os::path_error(journal_path, EFBIG));
    Folders folders(lock);
    for (const Entry& entry : entries)
        if (auto folder = folders.get(entry.folder); !folder) return std::unexpected(folder.error());

    if (auto w = place_at(lock.folder(), std::string(WRITE_JOURNAL_FILE), journal, false); !w)
        return std::unexpected(os::path_error(journal_path, w.error()));
    hook();
    // Should an undo fail, the journal stays and the next start undoes the rest.
    const auto undo = [&](std::size_t placed, std::string answer) -> std::unexpected<std::string> {
        if (auto undone = undo_entries(lock, folders, std::span(entries).first(placed)); !undone)
            return std::unexpected(not_undone(lock, undone.error()));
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
        return std::unexpected(os::path_error(journal_path, r.error()));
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
    auto found = os::status(root / WRITE_JOURNAL_FILE, false);
    return found || (found.error().code != ENOENT && found.error().code != ENOTDIR);
}

std::expected<Recovery, std::string> undo_cut_write(const WriteLock& lock) {
    bool none = false;
    auto text = read_journal_file(lock, none);
    if (!text) {
        if (none) return Recovery::Nothing;
        return std::unexpected(not_undone(lock, text.error()));
    }
    auto entries = read_journal(*text);
    if (!entries) return std::unexpected(not_undone(lock, entries.error()));
    Folders folders(lock);
    if (auto plain = plain_files(folders, *entries); !plain) return std::unexpected(not_undone(lock, plain.error()));
    if (auto undone = undo_entries(lock, folders, *entries); !undone)
        return std::unexpected(not_undone(lock, undone.error()));
    return Recovery::Undone;
}

void remove_leftovers(const WriteLock& lock) {
    lock.folder().remove_files([](std::string_view name) { return name.starts_with(JOURNAL_TEMPORARY); });
    Folders folders(lock);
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
