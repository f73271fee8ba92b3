/*
 * Withdraws or restores a note of the open capture by storing a mark line for it, never by
 * changing the note. `set_note_withdrawn` runs wholly inside `studio.act`: it finds the note,
 * refuses a change that is already in place, stamps the mark with a time, and hands it either to
 * the session's live recording or appends it to a stopped recording's file. It then queues a
 * "withdrawn" event. The two API functions only fix the direction.
 */
#include "studio/api/note_withdrawal.hpp"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <variant>

#include "capture/withdrawals.hpp"
#include "text/file.hpp"

namespace movra::studio {

namespace {

namespace fs = std::filesystem;

// The line's `t` when its kind has one, else 0, so timeless lines never raise the maximum taken
// below.
std::uint64_t time_of(const capture::Line& line) {
    return std::visit(
        [](const auto& l) -> std::uint64_t {
            if constexpr (requires { l.t; }) return l.t;
            return 0;
        },
        line);
}

// Whether the file lies in the captures folder: only the owner's own recordings are appended to.
bool in_folder(const fs::path& file, const fs::path& folder) {
    // Any failure to resolve either path gives false; resolving first compares the real folders,
    // so links and ".." cannot make a file look like it is inside.
    std::error_code a, b;
    const fs::path parent = fs::weakly_canonical(file, a).parent_path();
    const fs::path home = fs::weakly_canonical(folder, b);
    return !a && !b && parent == home;
}

// Appends the line to the stopped recording's file; the file is opened for appending alone.
std::expected<void, std::string> append_line(const fs::path& path, const capture::Line& line) {
    // A failed close is reported too; only when open, write and close all succeed does the caller
    // count the line as stored.
    auto file = text::File::open_append(path);
    if (!file) return std::unexpected(text::path_error(path, file.error().code));
    if (auto written = capture::line_write_json(file->get(), line); !written) return std::unexpected(written.error().text());
    if (auto closed = file->close(); !closed) return std::unexpected(text::path_error(path, closed.error().code));
    return {};
}

}  // namespace

std::expected<json::Value, std::string> set_note_withdrawn(Studio& studio, const NoteReq& req, bool withdraw) {
    const fs::path captures = studio.captures_dir();
    return studio.act([&](Session& session, Outbox& out) -> std::expected<json::Value, std::string> {
        if (!session.source) return std::unexpected(std::string("Choose a device first."));
        OpenSource& source = *session.source;
        // The first note that is not itself a mark and has exactly the asked time and text; of
        // duplicate notes the first is taken.
        const auto found = std::ranges::find_if(source.lines, [&](const capture::Line& line) {
            const auto* note = std::get_if<capture::Note>(&line);
            return note && !capture::is_note_mark(*note) && note->t == req.t && note->text == req.text;
        });
        if (found == source.lines.end()) return std::unexpected(std::string("There is no such note in this recording."));
        const capture::Note& note = std::get<capture::Note>(*found);
        // A withdrawal of a withdrawn note, or a restoral of a standing one, is refused before
        // anything is written.
        if (capture::Withdrawals(source.lines).withdrawn(note) == withdraw)
            return std::unexpected(std::string(withdraw ? "That note is withdrawn already." : "That note is not withdrawn."));

        // A stopped capture's mark takes the largest time of its lines: lines at 0, 1200 and 950
        // give 1200, so the mark is not earlier than any line.
        std::uint64_t now = 0;
        if (source.recording) {
            now = session.elapsed_ms();
        } else {
            for (const capture::Line& line : source.lines) now = std::max(now, time_of(line));
        }
        capture::Line mark = withdraw ? capture::withdrawal_of(note, now) : capture::restoral_of(note, now);
        const json::Value answer = json::object({{"t", req.t}, {"text", req.text}, {"withdrawn", withdraw}});
        if (source.recording_file) {
            if (auto recorded = session.record_line(std::move(mark), out.events); !recorded) return std::unexpected(recorded.error());
        } else {
            if (!source.file || !in_folder(*source.file, captures))
                return std::unexpected(std::string("This capture is not one of your recordings, so it is left as it is."));
            // Appended to the file before the lines in memory, so a failed write leaves both as
            // they were.
            if (auto appended = append_line(*source.file, mark); !appended) return std::unexpected(appended.error());
            source.lines.push_back(std::move(mark));
        }
        // The answer stays without "type"; only the event copy gets it.
        json::Value event = answer;
        event.as_object().set("type", "withdrawn");
        out.events.push_back(std::move(event));
        return answer;
    });
}

std::expected<json::Value, std::string> api_note_withdraw(Studio& studio, const NoteReq& req) {
    return set_note_withdrawn(studio, req, true);
}

std::expected<json::Value, std::string> api_note_restore(Studio& studio, const NoteReq& req) {
    return set_note_withdrawn(studio, req, false);
}

}  // namespace movra::studio
