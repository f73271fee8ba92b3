#pragma once
// A note taken back. A recording is never rewritten: a note is withdrawn by a note line of its own
// appended later, {"type":"note","t":<now>,"text":"WITHDRAWN: <the note's text>","withdraws":<its t>},
// and restored by another, "RESTORED: <the note's text>" with "restores". The latest of these lines
// for a note decides. A reader that knows neither member reads them as notes without values, so it
// still reads the file; every reader of notes here passes over withdrawn notes and these lines.

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "capture/line.hpp"

namespace movra::capture {

inline constexpr std::string_view WITHDRAWN_TAG = "WITHDRAWN: ";
inline constexpr std::string_view RESTORED_TAG = "RESTORED: ";

// The line, written at `t`, that withdraws `note`; and the one that restores it.
Note withdrawal_of(const Note& note, std::uint64_t t);
Note restoral_of(const Note& note, std::uint64_t t);

// Whether the note withdraws or restores another rather than saying something itself.
constexpr bool is_note_mark(const Note& note) { return note.withdraws.has_value() || note.restores.has_value(); }

// Which notes of a capture are withdrawn now.
class Withdrawals {
public:
    explicit Withdrawals(std::span<const Line> lines);
    // The same over some of a capture's lines, in file order (those that are not notes say nothing).
    explicit Withdrawals(std::span<const Line* const> lines);
    // The same over a capture's notes alone, in file order.
    explicit Withdrawals(std::span<const Note* const> notes);
    // Whether the notes `of` are withdrawn, over the capture's lines: only the marks that name one
    // of them are taken, so what it keeps is bounded by `of` whatever the capture holds. Of any
    // other note it says nothing (not withdrawn).
    Withdrawals(std::span<const Line> lines, std::span<const Note* const> of);
    // Whether the note is withdrawn.
    bool withdrawn(const Note& note) const;
    // Whether a reader of notes passes over it: withdrawn, or a line that withdraws or restores one.
    bool skips(const Note& note) const { return is_note_mark(note) || withdrawn(note); }
    bool empty() const { return withdrawn_.empty(); }

private:
    using Key = std::pair<std::uint64_t, std::string>;
    void take(const Note& note, const std::set<Key, std::less<>>* only = nullptr);

    std::set<Key, std::less<>> withdrawn_;
};

// The lines without withdrawn notes and without the lines that withdraw or restore: the capture as
// a reader that knows nothing of withdrawals should get it.
std::vector<Line> without_withdrawn(std::span<const Line> lines);

}  // namespace movra::capture
