#include "registry/write_journal.hpp"

#include <cerrno>
#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "registry/write_lock.hpp"
#include "text/file.hpp"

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
constexpr std::string_view FOLDERS[] = {"fields", "tables"};

// A path a journal may name: a plain, visible name in one of the registry's folders; anything
// else is not undone, so that a journal can never remove or write a file elsewhere.
bool allowed_path(std::string_view path) {
    const std::size_t slash = path.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view folder = path.substr(0, slash);
    const std::string_view name = path.substr(slash + 1);
    bool known = false;
    for (std::string_view f : FOLDERS) known = known || folder == f;
    return known && !name.empty() && !name.starts_with('.') && name.find('/') == std::string_view::npos &&
           name.find('\n') == std::string_view::npos && name.find('\0') == std::string_view::npos;
}

std::string journal_text(std::span<const FilePlacement> files) {
    std::string text(FIRST_LINE);
    for (const FilePlacement& file : files) {
        const std::string path = file.relative.generic_string();
        if (file.old)
            text += fmt::format("{}{} {}\n{}\n", OLD_WORD, file.old->size(), path, *file.old);
        else
            text += fmt::format("{}{}\n", NEW_WORD, path);
    }
    return text;
}

struct Entry {
    std::string path;
    std::optional<std::string> old;
};

std::expected<std::vector<Entry>, std::string> read_journal(std::string_view text) {
    const auto broken = [] { return std::unexpected(std::string("the journal of a cut save is not one this program writes")); };
    if (!text.starts_with(FIRST_LINE)) return broken();
    std::size_t at = FIRST_LINE.size();
    std::vector<Entry> entries;
    while (at < text.size()) {
        const std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) return broken();
        std::string_view line = text.substr(at, end - at);
        at = end + 1;
        Entry entry;
        if (line.starts_with(NEW_WORD)) {
            entry.path = line.substr(NEW_WORD.size());
        } else if (line.starts_with(OLD_WORD)) {
            line.remove_prefix(OLD_WORD.size());
            std::size_t size = 0;
            const auto [rest, ec] = std::from_chars(line.data(), line.data() + line.size(), size);
            if (ec != std::errc{} || rest == line.data() || rest == line.data() + line.size() || *rest != ' ')
                return broken();
            entry.path = line.substr(static_cast<std::size_t>(rest - line.data()) + 1);
            if (size > text.size() - at || text.size() - at - size < 1 || text[at + size] != '\n') return broken();
            entry.old.emplace(text.substr(at, size));
            at += size + 1;
        } else {
            return broken();
        }
        if (!allowed_path(entry.path)) return broken();
        entries.push_back(std::move(entry));
    }
    return entries;
}

// Puts one file back as it was before the change: the old bytes, or nothing for a new file.
std::expected<void, std::string> undo_entry(const fs::path& root, const Entry& entry) {
    const fs::path path = root / entry.path;
    if (entry.old) {
        if (auto w = text::replace_file(path, *entry.old); !w) return std::unexpected(text::path_error(path, w.error().code));
        return {};
    }
    if (auto r = text::remove_file(path); !r && r.error().code != ENOENT)
        return std::unexpected(text::path_error(path, r.error().code));
    return {};
}

// Undoes the entries in the reverse of their order, then removes the journal.
std::expected<void, std::string> undo_entries(const fs::path& root, std::span<const Entry> entries) {
    for (auto it = entries.rbegin(); it != entries.rend(); ++it)
        if (auto undone = undo_entry(root, *it); !undone) return undone;
    const fs::path journal = root / WRITE_JOURNAL_FILE;
    if (auto r = text::remove_file(journal); !r && r.error().code != ENOENT)
        return std::unexpected(text::path_error(journal, r.error().code));
    return {};
}

std::expected<void, std::string> place_one(const fs::path& root, const FilePlacement& file) {
    const fs::path path = root / file.relative;
    auto written = file.old ? text::replace_file(path, file.bytes) : text::place_new_file(path, file.bytes);
    if (!written) return std::unexpected(text::path_error(path, written.error().code));
    return {};
}

}  // namespace

std::expected<void, std::string> place_files(const fs::path& root, std::span<const FilePlacement> files,
                                             const std::function<void()>& placed) {
    const auto hook = [&] {
        if (placed) placed();
    };
    if (files.size() == 1) {
        // One file is placed whole or not at all on its own.
        auto one = place_one(root, files.front());
        if (one) hook();
        return one;
    }
    const fs::path journal = root / WRITE_JOURNAL_FILE;
    if (auto w = text::place_new_file(journal, journal_text(files)); !w)
        return std::unexpected(text::path_error(journal, w.error().code));
    hook();
    std::vector<Entry> done;
    for (const FilePlacement& file : files) {
        if (auto one = place_one(root, file); !one) {
            // Should the undo fail too, the journal stays and the next start undoes the rest.
            (void)undo_entries(root, done);
            return one;
        }
        done.push_back(Entry{file.relative.generic_string(), file.old});
        hook();
    }
    if (auto r = text::remove_file(journal); !r) return std::unexpected(text::path_error(journal, r.error().code));
    return {};
}

bool has_write_journal(const fs::path& root) {
    std::error_code ec;
    // A journal that cannot even be looked at counts as there: the one who undoes it says why.
    return fs::symlink_status(root / WRITE_JOURNAL_FILE, ec).type() != fs::file_type::not_found;
}

std::expected<Recovery, std::string> undo_cut_write(const fs::path& root) {
    const fs::path journal = root / WRITE_JOURNAL_FILE;
    auto text = text::read_file(journal);
    if (!text) {
        if (text.error().code == ENOENT) return Recovery::Nothing;
        return std::unexpected(text::path_error(journal, text.error().code));
    }
    auto entries = read_journal(*text);
    if (!entries) return std::unexpected(fmt::format("{}: {}", text::display_path(journal), entries.error()));
    if (auto undone = undo_entries(root, *entries); !undone) return std::unexpected(undone.error());
    return Recovery::Undone;
}

std::expected<Recovery, std::string> recover_cut_write(const fs::path& root, std::chrono::milliseconds wait) {
    auto lock = WriteLock::take(root, wait);
    if (!lock) {
        if (lock.error().busy) return Recovery::Busy;
        return std::unexpected(lock.error().message);
    }
    auto recovered = undo_cut_write(root);
    for (std::string_view folder : FOLDERS) text::remove_temporary_files(root / folder);
    return recovered;
}

}  // namespace movra::registry
