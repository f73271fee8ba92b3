#include "studio/api/routes.hpp"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "http/extract.hpp"
#include "http/message.hpp"
#include "page/assets.hpp"
#include "studio/api/recordings.hpp"
#include "studio/api/requests.hpp"
#include "studio/api/routes_readings.hpp"
#include "studio/api/routes_registry.hpp"
#include "studio/api/routes_session.hpp"
#include "studio/api/routes_source.hpp"
#include "studio/api/routes_workbench.hpp"
#include "studio/api/source_capture.hpp"
#include "studio/api/worker_priority.hpp"
#include "studio/workbench/draft_check.hpp"
#include "studio/workbench/new_field.hpp"
#include "studio/workbench/save.hpp"

namespace movra::studio {
namespace {

// The parameters of a handler: a function, a member function of the studio, or a lambda.
template <typename F>
struct Params : Params<decltype(&F::operator())> {};
template <typename R, typename... A>
struct Params<R (*)(A...)> {
    using type = std::tuple<A...>;
};
template <typename R, typename... A>
struct Params<R (Studio::*)(A...)> {
    using type = std::tuple<Studio&, A...>;
};
template <typename R, typename L, typename... A>
struct Params<R (L::*)(A...) const> {
    using type = std::tuple<A...>;
};

// Whether parameter i of Args is a T (any constness, by reference).
template <typename Args, std::size_t i, typename T>
constexpr bool param_is() {
    if constexpr (i < std::tuple_size_v<Args>)
        return std::is_same_v<std::remove_cvref_t<std::tuple_element_t<i, Args>>, T>;
    else
        return false;
}

// What a handler takes after the studio: the registry writes when it writes into the registry,
// then its request record, if any.
template <typename F>
struct Shape {
    using Args = typename Params<F>::type;
    static constexpr std::size_t count = std::tuple_size_v<Args>;
    static_assert(param_is<Args, 0, Studio>(), "a handler takes the studio first");
    static constexpr bool writes = param_is<Args, 1, RegistryWrites>();
    static constexpr std::size_t record_at = writes ? 2 : 1;
    static constexpr bool has_record = count > record_at;
    static_assert(count <= record_at + 1, "a handler takes at most one request record");
};

template <typename F, bool = Shape<F>::has_record>
struct RecordOf {
    using type = void;
};
template <typename F>
struct RecordOf<F, true> {
    using type = std::remove_cvref_t<std::tuple_element_t<Shape<F>::record_at, typename Shape<F>::Args>>;
};

// Where the request record comes from.
enum class Input { Query, Body, BodyOrNothing };

template <typename R>
std::expected<R, http::Reply> read_record(const http::Request& request, Input input) {
    const json::Read<R>& reader = RequestFor<R>::type::reader();
    switch (input) {
        case Input::Query: return http::query_record(request, reader);
        case Input::Body: return http::json_body(request, reader);
        case Input::BodyOrNothing: return http::optional_json_body(request, reader);
    }
    return http::json_body(request, reader);
}

// The reply forms: a download or the event stream as they are, a value or a message as JSON.
http::Answer answer(http::Reply reply) { return reply; }
http::Answer answer(http::EventStream stream) { return stream; }
http::Answer answer(const json::Value& value) { return http::reply_json(value); }
http::Answer answer(const std::expected<json::Value, std::string>& result) { return http::reply_json(result); }

// What a route refuses on a request's head, its body never read: the session's state that refuses
// it whatever the body says, then a body longer than the route ever takes. Both cost nothing, so a
// large body sent at the wrong moment is neither read nor held only to be refused. The handler
// asks the state again under the lock, as it may change in between.
struct OnHead {
    StateRefusal state = nullptr;
    std::size_t most_body = http::BODY_LIMIT;
    std::string too_long;
};

http::Reply refusal_reply(std::string_view text) {
    return http::reply_json(std::expected<json::Value, std::string>(std::unexpected(std::string(text))));
}

// Makes the handlers of the table's rows over one studio and its one registry-writes lock.
class Adapt {
public:
    explicit Adapt(std::shared_ptr<Studio> studio)
        : studio_(std::move(studio)), writes_(std::make_shared<RegistryWrites>()) {}

    // A handler's record from the query; a handler without one ignores the query.
    template <typename F>
    http::Handler get(F f) const {
        return make(Input::Query, std::move(f));
    }
    // A handler given the server's budget for answers, to ask it for room before it builds.
    template <typename F>
    http::Handler with_room(F f) const {
        return [studio = studio_, f = std::move(f)](const http::Request& request) {
            return answer(std::invoke(f, *studio, request.answer_room));
        };
    }
    // As with_room, with the handler's record R from the query between the studio and the budget.
    template <typename R, typename F>
    http::Handler get_with_room(F f) const {
        return [studio = studio_, f = std::move(f)](const http::Request& request) -> http::Answer {
            auto record = read_record<R>(request, Input::Query);
            if (!record) return std::move(record.error());
            return answer(std::invoke(f, *studio, *record, request.answer_room));
        };
    }
    // A handler's record from the JSON body; a handler without one never reads the body.
    template <typename F>
    http::Handler post(F f) const {
        return make(Input::Body, std::move(f));
    }
    // As post, but a request without a content type has no body and reads as {}.
    template <typename F>
    http::Handler post_or_empty(F f) const {
        return make(Input::BodyOrNothing, std::move(f));
    }

    // The route's rule on the head: the session's state asked, the body's length bounded.
    http::HeadRule head(OnHead on) const {
        http::HeadRule rule;
        if (on.state) {
            rule.refuse = [studio = studio_, state = on.state](const http::Request&) -> std::optional<http::Reply> {
                auto refused = studio->act([&](Session& session, Outbox&) { return state(session); });
                if (!refused) return std::nullopt;
                return refusal_reply(*refused);
            };
        }
        rule.most_body = on.most_body;
        if (!on.too_long.empty()) rule.too_long = refusal_reply(on.too_long);
        return rule;
    }

private:
    template <typename F>
    http::Handler make(Input input, F f) const {
        return [studio = studio_, writes = writes_, input, f = std::move(f)](const http::Request& request) {
            auto call = [&](auto&&... record) {
                if constexpr (Shape<F>::writes)
                    return answer(std::invoke(f, *studio, *writes, std::forward<decltype(record)>(record)...));
                else
                    return answer(std::invoke(f, *studio, std::forward<decltype(record)>(record)...));
            };
            using Record = typename RecordOf<F>::type;
            if constexpr (std::is_void_v<Record>) {
                (void)input;
                (void)request;
                return call();
            } else {
                auto record = read_record<Record>(request, input);
                if (!record) return http::Answer(std::move(record.error()));
                return call(std::move(*record));
            }
        };
    }

    std::shared_ptr<Studio> studio_;
    std::shared_ptr<RegistryWrites> writes_;
};

// One of the page's fixed texts, one copy shared by every answer that writes it.
http::Handler page_text(std::string_view content_type, std::string_view text) {
    auto shared = std::make_shared<const std::string>(text);
    return [content_type, shared](const http::Request&) -> http::Answer {
        http::Reply reply = http::page_text(content_type, "");
        reply.after = {shared};
        return reply;
    };
}

http::EventStream api_events(Studio& studio) { return http::event_stream(studio.events()); }

std::expected<json::Value, std::string> api_table_check(Studio& studio, const TableYaml& request) {
    return check_draft_table(studio, request.yaml);
}

// A row's handler runs on the threads that serve requests unless it is marked Runs::Worker: every
// request whose work grows with the source or with the request itself (checks, saves, solves,
// replays, series, the design and its rows, a recording's start with its draft compiled, notes
// looked up among the source's lines, capture files read or written, lists of folders) runs on
// the server's workers, below the serving threads' priority, so that it never holds up the
// state, the devices, the notes or the event streams. What stays is bounded whatever the source:
// the state, the devices, a note or confirmation appended, a write, the readings of a few short
// expressions.
using http::Runs;

struct Row {
    RouteInfo info;
    http::Handler handler;
    Runs runs = Runs::Serving;
    http::HeadRule on_head{};
};

Row text_row(std::string_view path, std::string_view help, std::string_view content_type, std::string_view text) {
    return {{"GET", path, help, content_type}, page_text(content_type, text)};
}

constexpr std::string_view MARKDOWN = "text/markdown; charset=utf-8";

Row guide_row() {
    return {{"GET", "/api/guide", "this guide", MARKDOWN},
            [](const http::Request&) -> http::Answer { return http::page_text(MARKDOWN, std::string(guide_text())); }};
}

Row row(std::string_view method, std::string_view path, std::string_view help, http::Handler handler,
        Runs runs = Runs::Serving, http::HeadRule on_head = {}) {
    return {{method, path, help, {}}, std::move(handler), runs, std::move(on_head)};
}

// The one list of the service's routes, in its order. The guide's list of routes and the page's
// tests read it (route_list), so a route is added here and nowhere else.
std::vector<Row> route_table(const Adapt& on) {
    const auto note = on.head({needs_recording_for_note, NOTE_MOST_BODY, std::string(NOTE_TOO_LONG)});
    const auto chosen = on.head({needs_chosen_source});
    // The routes whose texts are bounded refuse a body that cannot hold a text within the bound.
    const auto table_text = on.head({nullptr, TABLE_MOST_BODY, table_too_long()});
    const auto design = on.head({nullptr, DESIGN_MOST_BODY, design_too_long()});
    // The capture's large answers, one shared text for every client that asks meanwhile.
    auto captures = std::make_shared<CaptureAnswers>();
    auto capture_file = [captures](Studio& studio, http::AnswerRoom* room) { return captures->file(studio, room); };
    auto capture = [captures](Studio& studio, http::AnswerRoom* room) { return captures->capture(studio, room); };
    Row rows[] = {
        text_row("/", "the page", "text/html; charset=utf-8", page::index_html()),
        text_row("/studio.css", "the page's style sheet", "text/css; charset=utf-8", page::studio_css()),
        text_row("/studio.js", "the studio script", "text/javascript; charset=utf-8", page::studio_js()),
        text_row("/tester.js", "the tester script", "text/javascript; charset=utf-8", page::tester_js()),
        guide_row(),
        text_row("/favicon.ico", "the program's icon", "image/png", page::icon_png()),
        row("GET", "/api/events", "the event stream", on.get(api_events)),
        row("GET", "/api/state", "the version, the registry, the radio and the session", on.get(api_state)),
        row("GET", "/api/draft", "the session's draft table text and its number", on.get(api_draft)),
        row("GET", "/api/devices", "the devices in range", on.get(&Studio::devices_json)),
        row("GET", "/api/captures", "the recordings folder", on.get(api_captures), Runs::Worker),
        row("GET", "/api/captures/download", "one recording as a file (query name)", on.get(api_captures_download), Runs::Worker),
        row("GET", "/api/capture/file", "the open source's lines as a file", on.with_room(capture_file), Runs::Worker),
        row("POST", "/api/capture/upload", "store a capture file in the recordings folder", on.post(api_capture_upload), Runs::Worker),
        row("GET", "/api/capture", "the open source's packets, notes and confirmations", on.with_room(capture), Runs::Worker),
        row("POST", "/api/session", "choose a device, open a capture, or close the source", on.post(api_session), Runs::Worker),
        row("POST", "/api/record/start", "start recording", on.post_or_empty(api_record_start), Runs::Worker),
        row("POST", "/api/record/stop", "stop recording", on.post(api_record_stop)),
        row("POST", "/api/note", "note what the display shows", on.post(api_note), Runs::Serving, note),
        row("POST", "/api/note/withdraw", "withdraw a note (t, text)", on.post(api_note_withdraw), Runs::Worker, chosen),
        row("POST", "/api/note/restore", "restore a withdrawn note (t, text)", on.post(api_note_restore), Runs::Worker, chosen),
        row("POST", "/api/series", "one expression over a stream", on.post(api_series), Runs::Worker),
        row("POST", "/api/solve", "the best readings for the noted values", on.post(api_solve), Runs::Worker),
        row("POST", "/api/readings", "the readings of a run of bytes (at, bytes) or bits (at, lo, hi)", on.post(api_readings)),
        row("GET", "/api/similar", "the registry's tables that decode the source", on.get(api_similar), Runs::Worker),
        row("POST", "/api/table/propose", "a design made into a table text", on.post(api_table_propose), Runs::Worker, design),
        row("POST", "/api/table/design", "keep a design as the session's draft", on.post(api_table_design), Runs::Worker, design),
        row("POST", "/api/table/check", "check a table text against the source", on.post(api_table_check), Runs::Worker, table_text),
        row("POST", "/api/reads", "the bytes and bits each expression reads", on.post(api_reads)),
        row("GET", "/api/design/rows", "the design's rows over the source (query since)", on.get_with_room<RowsQuery>(api_design_rows), Runs::Worker),
        row("POST", "/api/field", "add a field to the registry", on.post(api_field), Runs::Worker),
        row("POST", "/api/confirm", "confirm a value against the display", on.post(api_confirm), Runs::Serving,
            on.head({needs_recording_for_confirm})),
        row("POST", "/api/write", "write bytes to the connected device", on.post(api_write), Runs::Serving, on.head({needs_connection})),
        row("POST", "/api/save", "save a table into the registry", on.post(api_save), Runs::Worker, table_text),
    };
    return {std::make_move_iterator(std::begin(rows)), std::make_move_iterator(std::end(rows))};
}

// One line a route: the method, the path and what it does, each in a column.
std::string route_lines(const std::vector<RouteInfo>& rows) {
    std::size_t widest = 0;
    for (const RouteInfo& r : rows) widest = std::max(widest, r.path.size());
    std::string out;
    for (const RouteInfo& r : rows) {
        out.append(r.method).append(5 - std::min<std::size_t>(r.method.size(), 4), ' ');
        out.append(r.path).append(widest + 2 - r.path.size(), ' ');
        out.append(r.help).push_back('\n');
    }
    return out;
}

}  // namespace

std::string_view guide_text() {
    static const std::string text = [] {
        constexpr std::string_view MARK = "{routes}\n";
        std::string guide(page::guide());
        const std::size_t at = guide.find(MARK);
        if (at != std::string::npos) guide.replace(at, MARK.size(), route_lines(route_list()));
        return guide;
    }();
    return text;
}

http::Router build_router(const std::shared_ptr<Studio>& studio) {
    http::Router router;
    for (Row& r : route_table(Adapt(studio))) {
        if (r.runs == Runs::Worker) {
            r.handler = [inner = std::move(r.handler)](const http::Request& request) {
                run_below_serving();
                auto answer = inner(request);
                after_long_work();
                return answer;
            };
        }
        router.add(r.info.method, r.info.path, std::move(r.handler), r.runs, std::move(r.on_head));
    }
    return router;
}

std::vector<RouteInfo> route_list() {
    // The handlers are made over no studio and never called.
    std::vector<RouteInfo> out;
    for (const Row& r : route_table(Adapt(nullptr))) out.push_back(r.info);
    return out;
}

json::Value route_list_json() {
    json::Array rows;
    for (const RouteInfo& r : route_list()) {
        rows.push_back(json::object({
            {"help", std::string(r.help)},
            {"method", std::string(r.method)},
            {"path", std::string(r.path)},
            {"type", r.content_type.empty() ? json::Value(nullptr) : json::Value(std::string(r.content_type))},
        }));
    }
    return rows;
}

}  // namespace movra::studio
