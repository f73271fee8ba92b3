#pragma once
// A small blocking HTTP/1.1 client over loopback for the server's tests. Every read waits at most
// the deadline given at connection time, so a server that fails to answer fails the test
// instead of hanging it.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace movra::test {

struct HttpResponse {
    unsigned status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case
    std::string body;

    // The first header of that name (lower case), or "" when there is none.
    std::string header(std::string_view name) const;
};

struct HttpRequest {
    std::string method = "GET";
    std::string target = "/";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The Host header; the server's own "127.0.0.1:{port}" when none.
    std::optional<std::string> host;
};

class HttpClient {
public:
    // Throws boost::system::system_error when it cannot connect.
    explicit HttpClient(std::uint16_t port, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Sends one request and reads its answer; none when the server closed without one.
    std::optional<HttpResponse> send(const HttpRequest& request);
    std::optional<HttpResponse> get(std::string_view target);
    std::optional<HttpResponse> post_json(std::string_view target, std::string_view body);

    // Raw bytes, for requests no well-behaved client would send.
    void write_raw(std::string_view bytes);
    // An answer to HEAD has the head alone, whatever length it names.
    std::optional<HttpResponse> read_response(bool head_only = false);
    // Reads until the server closes the connection (true) or the deadline passes (false).
    bool wait_closed();
    // Closes our side at once.
    void close();

    std::uint16_t port() const { return port_; }

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    std::uint16_t port_;
};

// GET /api/events, answered with its headers; then the frames one by one.
class EventClient {
public:
    explicit EventClient(std::uint16_t port, std::chrono::milliseconds deadline = std::chrono::seconds(60));
    ~EventClient();
    EventClient(const EventClient&) = delete;
    EventClient& operator=(const EventClient&) = delete;

    const HttpResponse& head() const { return head_; }
    // The next frame, up to and with its blank line ("data: x\n\n", ":\n\n"); none when the
    // stream ended or the deadline passed.
    std::optional<std::string> next_frame();
    // Whether the stream's body ended (its last chunk came, or the connection closed).
    bool ended();
    // Goes away without a word.
    void close();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    HttpResponse head_;
};

}  // namespace movra::test
