#pragma once
// The open source's capture as the page shows it (bytes, notes, confirmations, the tester's reads
// and writes), and as a file to download.

#include <expected>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "capture/line.hpp"
#include "http/message.hpp"
#include "json/value.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// What the capture's answer holds of each of its lists: the newest lines alone, so that what it
// builds and writes is bounded whatever the capture's length. The page's byte view keeps the newest
// packets; a person notes and confirms a few times a minute and the tester reads and writes a few
// times a connection, so the other bounds hold every line of any capture made by hand.
inline constexpr std::size_t CAPTURE_PACKETS_KEPT = 20000;
inline constexpr std::size_t CAPTURE_IO_KEPT = 20000;
inline constexpr std::size_t CAPTURE_NOTES_KEPT = 5000;
inline constexpr std::size_t CAPTURE_CONFIRMS_KEPT = 5000;

struct CaptureKept {
    std::size_t packets = CAPTURE_PACKETS_KEPT;
    std::size_t io = CAPTURE_IO_KEPT;
    std::size_t notes = CAPTURE_NOTES_KEPT;
    std::size_t confirms = CAPTURE_CONFIRMS_KEPT;
};

// Every member of GET /api/capture but the session's summary, made of the lines alone: "confirms",
// "header", "io", "left_out", "notes" and "packets", each list the newest `kept` of its lines in
// their order, and "left_out" how many older ones of each list were left out. Only what it holds
// is made; a note is marked withdrawn by the lines that name it, wherever they are.
json::Object capture_lists(std::span<const capture::Line> lines, const CaptureKept& kept = {});

// GET /api/capture: capture_lists and "session".
std::expected<json::Value, std::string> api_capture(Studio& studio);

// GET /api/capture/file: the capture's lines as a recording file's text, as an attachment.
http::Reply api_capture_file(Studio& studio);

// The large answers of the open source's capture as one shared text each: every client that asks
// while an answer of the same lines is being written gets that very text, never a copy of its own,
// so that clients that read slowly (or not at all) hold one copy between them. Nothing is kept
// once no answer holds it; the lines changing make a new one.
//
// Each answer asks the server's budget for answers (`room`, none: always room) for what it keeps
// alive, and is 503 SERVICE_BUSY when there is none. The file's text, as large as the capture,
// keeps the version of the lines it was made of alive (an old version, once the source has
// changed): room for that version's memory is asked before any text is made. The capture's text,
// bounded by the lists it holds, keeps only itself: room for it is asked once it is made, and
// nothing is kept without it.
class CaptureAnswers {
public:
    // GET /api/capture/file, as api_capture_file.
    http::Reply file(Studio& studio, http::AnswerRoom* room = nullptr);
    // GET /api/capture, as api_capture: the text of the lines shared, the session's summary each
    // answer's own.
    http::Reply capture(Studio& studio, http::AnswerRoom* room = nullptr);

    struct Held;

private:
    std::mutex mutex_;
    std::weak_ptr<const Held> file_;
    std::weak_ptr<const Held> capture_;
};

// The memory a version of parsed lines takes: the lines themselves and the texts, bytes and maps
// they own.
std::size_t lines_memory(std::span<const capture::Line> lines);


}  // namespace movra::studio
