// The baseline for the service's answers: a bare Boost.Beast server on a loopback port the system
// chooses, with the same two threads, that answers every request with one fixed body.
//
//     bare_server BODY_FILE CONTENT_TYPE
//
// It prints "http://127.0.0.1:<port>/" once it listens and serves until it is killed.

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// The body and content type are read once in main and then shared read-only by every session
// through a shared_ptr, so the bytes that each response's span points into outlive every
// connection.
struct Answer {
    std::string body;
    std::string content_type;
};

// One coroutine per connection: the flat_buffer lives across the loop so bytes read past one
// request stay for the next. The loop ends on a read error (a closed peer included), a write
// error, or a request that does not keep the connection alive.
asio::awaitable<void> session(tcp::socket socket, std::shared_ptr<const Answer> answer) {
    beast::flat_buffer buffer;
    for (;;) {
        http::request<http::string_body> request;
        auto [read_error, read] =
            co_await http::async_read(socket, buffer, request, asio::as_tuple(asio::use_awaitable));
        if (read_error) break;
        // The body is the one answer's bytes, never copied.
        http::response<http::span_body<const char>> response{http::status::ok, request.version()};
        response.set(http::field::content_type, answer->content_type);
        response.body() = {answer->body.data(), answer->body.size()};
        // Mirroring the request's keep-alive makes an HTTP/1.0 request without keep-alive end the
        // loop after one answer.
        response.keep_alive(request.keep_alive());
        response.prepare_payload();
        auto [write_error, written] = co_await http::async_write(socket, response, asio::as_tuple(asio::use_awaitable));
        if (write_error || !response.keep_alive()) break;
    }
    beast::error_code ignored;
    socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Accepts forever, skipping failed accepts, and spawns each socket's session on the acceptor's
// executor, the one io_context that main's two threads run, so sessions may run at once and share
// only the const Answer.
asio::awaitable<void> listen(tcp::acceptor acceptor, std::shared_ptr<const Answer> answer) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) continue;
        // Disabling Nagle keeps a small answer from waiting for more bytes before it is sent.
        socket.set_option(tcp::no_delay(true));
        asio::co_spawn(acceptor.get_executor(), session(std::move(socket), answer), asio::detached);
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: bare_server BODY_FILE CONTENT_TYPE\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    auto answer = std::make_shared<Answer>(
        Answer{std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), argv[2]});
    asio::io_context ioc;
    // Port 0 lets the system choose; the printed line is how a parent learns the port, as the
    // benchmark's start reads it.
    tcp::acceptor acceptor(ioc, {asio::ip::address_v4::loopback(), 0});
    std::printf("http://127.0.0.1:%u/\n", static_cast<unsigned>(acceptor.local_endpoint().port()));
    // When stdout is a pipe it is fully buffered, so without the flush the line could sit unsent
    // while the threads block in run.
    std::fflush(stdout);
    asio::co_spawn(ioc, listen(std::move(acceptor), answer), asio::detached);
    std::vector<std::thread> threads;
    // The joins never return while listen loops, so the process serves until it is killed.
    for (int i = 0; i < 2; ++i) threads.emplace_back([&ioc] { ioc.run(); });
    for (std::thread& thread : threads) thread.join();
}
