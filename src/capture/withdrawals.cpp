/*
 * Builds withdrawal and restoral marks and replays them. A mark is a note whose text is a tag
 * followed by the named note's text, and whose withdraws or restores member holds that note's
 * time. Withdrawals walks marks in the order given: a withdrawal inserts the (time, text) key and
 * a restoral erases it, so the last mark for a note decides. without_withdrawn uses one such set
 * to drop withdrawn notes and every mark.
 */
#include "capture/withdrawals.hpp"

namespace movra::capture {

namespace {

// The mark's text is the tag and then the note's text, for example "WITHDRAWN: " followed by "low
// battery".
Note mark_of(const Note& note, std::uint64_t t, std::string_view tag) {
    Note mark;
    mark.t = t;
    mark.text.reserve(tag.size() + note.text.size());
    mark.text.append(tag).append(note.text);
    return mark;
}

// The text of the note a mark names, when the mark's text carries its tag.
std::string_view named_text(const Note& mark, std::string_view tag) {
    std::string_view text = mark.text;
    // An empty view means no note is named. This includes a text that is the bare tag.
    return text.starts_with(tag) ? text.substr(tag.size()) : std::string_view();
}

}  // namespace

Note withdrawal_of(const Note& note, std::uint64_t t) {
    Note mark = mark_of(note, t, WITHDRAWN_TAG);
    mark.withdraws = note.t;
    return mark;
}

Note restoral_of(const Note& note, std::uint64_t t) {
    Note mark = mark_of(note, t, RESTORED_TAG);
    mark.restores = note.t;
    return mark;
}

Withdrawals::Withdrawals(std::span<const Line> lines) {
    for (const Line& line : lines)
        if (const auto* note = std::get_if<Note>(&line)) take(*note);
}

Withdrawals::Withdrawals(std::span<const Line* const> lines) {
    for (const Line* line : lines)
        if (const auto* note = std::get_if<Note>(line)) take(*note);
}

Withdrawals::Withdrawals(std::span<const Note* const> notes) {
    for (const Note* note : notes) take(*note);
}

// Keys of `of` are gathered first, so marks naming any other note are ignored.
Withdrawals::Withdrawals(std::span<const Line> lines, std::span<const Note* const> of) {
    std::set<Key, std::less<>> only;
    for (const Note* note : of) only.emplace(note->t, note->text);
    for (const Line& line : lines)
        if (const auto* note = std::get_if<Note>(&line)) take(*note, &only);
}

void Withdrawals::take(const Note& note, const std::set<Key, std::less<>>* only) {
    if (!is_note_mark(note)) return;
    // A mark names its note by time and text; one whose text lacks its tag names none.
    const bool withdraws = note.withdraws.has_value();
    // A mark holding both members counts as a withdrawal.
    const std::string_view text = named_text(note, withdraws ? WITHDRAWN_TAG : RESTORED_TAG);
    if (text.empty()) return;
    Key key{withdraws ? *note.withdraws : *note.restores, std::string(text)};
    if (only && !only->contains(key)) return;
    if (withdraws)
        withdrawn_.insert(std::move(key));
    else
        withdrawn_.erase(key);
}

bool Withdrawals::withdrawn(const Note& note) const {
    // A mark is never itself withdrawn.
    if (withdrawn_.empty() || is_note_mark(note)) return false;
    return withdrawn_.contains(std::pair{note.t, note.text});
}

std::vector<Line> without_withdrawn(std::span<const Line> lines) {
    const Withdrawals withdrawals(lines);
    std::vector<Line> out;
    out.reserve(lines.size());
    for (const Line& line : lines) {
        const auto* note = std::get_if<Note>(&line);
        // Marks and withdrawn notes are dropped; every other line is copied in order.
        if (note && withdrawals.skips(*note)) continue;
        out.push_back(line);
    }
    return out;
}

}  // namespace movra::capture
