#include "studio/api/routes.hpp"

#include <cstddef>
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "http/extract.hpp"
#include "http/message.hpp"
#include "page/assets.hpp"
#include "studio/api/note_withdrawal.hpp"
#include "studio/api/recordings.hpp"
#include "studio/api/routes_reads.hpp"
#include "studio/api/routes_session.hpp"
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
    switch (input) {
        case Input::Query: return http::query_record(request, R::reader());
        case Input::Body: return http::json_body(request, R::reader());
        case Input::BodyOrNothing: return http::optional_json_body(request, R::reader());
    }
    return http::json_body(request, R::reader());
}

// The reply forms: a download or the event stream as they are, a value or a message as JSON.
http::Answer answer(http::Reply reply) { return reply; }
http::Answer answer(http::EventStream stream) { return stream; }
http::Answer answer(const json::Value& value) { return http::reply_json(value); }
http::Answer answer(const std::expected<json::Value, std::string>& result) { return http::reply_json(result); }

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

// One of the page's fixed texts.
http::Handler page_text(std::string_view content_type, std::string_view text) {
    return [content_type, text](const http::Request&) -> http::Answer {
        return http::page_text(content_type, std::string(text));
    };
}

http::EventStream api_events(Studio& studio) { return http::event_stream(studio.events()); }

std::expected<json::Value, std::string> api_table_check(Studio& studio, const YamlReq& request) {
    return check_draft_table(studio, request.yaml);
}

// A row's handler runs on the threads that serve requests unless it is marked `apart`: checks,
// saves, solves, replays, capture files read or written, and lists of folders run on the server's
// workers, below the serving threads' priority, so that they never hold up the state, the
// devices, the notes or the event streams.
constexpr http::Runs apart = http::Runs::Worker;

struct Row {
    std::string_view method;
    std::string_view path;
    http::Handler handler;
    http::Runs runs = http::Runs::Serving;
};

}  // namespace

http::Router build_router(const std::shared_ptr<Studio>& studio) {
    const Adapt on(studio);
    Row rows[] = {
        {"GET", "/", page_text("text/html; charset=utf-8", page::index_html())},
        {"GET", "/studio.css", page_text("text/css; charset=utf-8", page::studio_css())},
        {"GET", "/studio.js", page_text("text/javascript; charset=utf-8", page::studio_js())},
        {"GET", "/tester.js", page_text("text/javascript; charset=utf-8", page::tester_js())},
        {"GET", "/api/guide", page_text("text/markdown; charset=utf-8", page::guide())},
        {"GET", "/api/events", on.get(api_events)},
        {"GET", "/api/state", on.get(api_state)},
        {"GET", "/api/devices", on.get(&Studio::devices_json)},
        {"GET", "/api/captures", on.get(api_captures), apart},
        {"GET", "/api/captures/download", on.get(api_captures_download), apart},
        {"GET", "/api/capture/file", on.get(api_capture_file), apart},
        {"POST", "/api/capture/upload", on.post(api_capture_upload), apart},
        {"GET", "/api/capture", on.get(api_capture), apart},
        {"POST", "/api/session", on.post(api_session), apart},
        {"POST", "/api/record/start", on.post_or_empty(api_record_start)},
        {"POST", "/api/record/stop", on.post(api_record_stop)},
        {"POST", "/api/note", on.post(api_note)},
        {"POST", "/api/note/withdraw", on.post(api_note_withdraw)},
        {"POST", "/api/note/restore", on.post(api_note_restore)},
        {"POST", "/api/series", on.post(api_series), apart},
        {"POST", "/api/solve", on.post(api_solve), apart},
        {"GET", "/api/similar", on.get(api_similar), apart},
        {"POST", "/api/table/propose", on.post(api_table_propose)},
        {"POST", "/api/table/design", on.post(api_table_design)},
        {"POST", "/api/table/check", on.post(api_table_check), apart},
        {"POST", "/api/field", on.post(api_field), apart},
        {"POST", "/api/confirm", on.post(api_confirm)},
        {"POST", "/api/write", on.post(api_write)},
        {"POST", "/api/save", on.post(api_save), apart},
    };
    http::Router router;
    for (Row& row : rows) {
        if (row.runs == apart) {
            row.handler = [inner = std::move(row.handler)](const http::Request& request) {
                run_below_serving();
                return inner(request);
            };
        }
        router.add(row.method, row.path, std::move(row.handler), row.runs);
    }
    return router;
}

}  // namespace movra::studio
