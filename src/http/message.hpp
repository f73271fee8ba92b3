#pragma once
// What the HTTP layer hands a handler and what a handler gives back. Free of Beast and Asio, so
// that handlers and their tests compile without the heavy headers.

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "http/event_channel.hpp"

namespace movra::http {

// Bodies above this are refused on every route before the handler runs.
inline constexpr std::size_t BODY_LIMIT = 64 * 1024 * 1024;

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Memory an answer keeps alive while it is written, besides its own text: a shared text, or what a
// text was made of (a version of parsed lines). Known by the address it holds, so that it is
// charged once however many answers in flight keep it.
struct KeptAlive {
    std::shared_ptr<const void> thing;
    std::size_t bytes = 0;
};

// The budget for answers being written, as a handler sees it. A handler of a large answer first
// asks for room for what the answer will keep alive, and answers service_busy() when there is none,
// before building anything. What it is given stays charged until the answer is written.
class AnswerRoom {
public:
    virtual bool keep(const std::vector<KeptAlive>& kept) = 0;

protected:
    ~AnswerRoom() = default;
};

struct Request {
    std::string method;  // as sent: "GET", "POST"
    std::string path;    // the target without its query, not decoded
    Pairs query;         // percent-decoded ("+" is a blank), in the order sent
    Pairs headers;       // names in lower case, values as sent, in the order sent
    std::string body;
    // The server's budget for answers; none outside a server, where there is always room.
    AnswerRoom* answer_room = nullptr;

    // The first header of that name (any letter case), or none.
    std::optional<std::string_view> header(std::string_view name) const;
    // Room for what the answer will keep alive (AnswerRoom::keep).
    bool room_for(const std::vector<KeptAlive>& kept) const { return !answer_room || answer_room->keep(kept); }
};

struct Reply {
    unsigned status = 200;
    std::string content_type;  // no content-type header when empty
    Pairs headers;             // further headers, written after the content type
    std::string body;
    // The rest of the body, after `body`: texts shared with other answers (a cached text) are
    // written to the connection as they are, without a copy per answer.
    std::vector<std::shared_ptr<const std::string>> after;

    // The whole body in one text.
    std::string text() const;
};

// GET /api/events: the server writes the receiver's texts as server-sent events until the
// client goes away, the channel closes or the server stops.
struct EventStream {
    std::unique_ptr<EventReceiver> receiver;
};

using Answer = std::variant<Reply, EventStream>;

// 200 with the value as compact JSON; a message gives 400 with {"error": message}.
Reply reply_json(const std::expected<json::Value, std::string>& result);
// 200 with the value as compact JSON.
Reply reply_json(const json::Value& value);
// 200 with JSON text the handler wrote itself (in the one writer's form).
Reply reply_json_text(std::string text);

// 503 {"error": SERVICE_BUSY}: a request the service has no room for now (bodies in flight, event
// streams, or memory); the client may ask again later.
inline constexpr std::string_view SERVICE_BUSY = "The service is busy; try again.";
Reply service_busy();

// On every answer: a browser takes a text for the type it is sent as, never for what it looks like.
inline constexpr std::string_view NOSNIFF_NAME = "X-Content-Type-Options";
inline constexpr std::string_view NOSNIFF = "nosniff";

// The framework's own refusals and answers: plain UTF-8 text.
Reply plain_text(unsigned status, std::string text);

// A fixed text of the page, never cached, never shown inside another page's frame, and allowed to
// load and call only what the page itself needs.
inline constexpr std::string_view PAGE_POLICY =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
    "connect-src 'self' https://movra.org http://127.0.0.1:* http://localhost:*; "
    "frame-ancestors 'none'; base-uri 'none'; "
    "form-action 'none'";
Reply page_text(std::string_view content_type, std::string body);

// A download: content-disposition attachment with the file name in double quotes.
Reply attachment(std::string_view file_name, std::string_view content_type, std::string body);

// One server-sent event: "data: " and the text, a line feed and an empty line; a line break
// inside the text starts another "data: " line of the same event.
void append_event_frame(std::string& out, std::string_view text);
// The keep-alive: an empty comment line ending an event.
inline constexpr std::string_view KEEP_ALIVE_FRAME = ":\n\n";

// A subscription to the channel from now on.
EventStream event_stream(EventChannel& channel);

}  // namespace movra::http
