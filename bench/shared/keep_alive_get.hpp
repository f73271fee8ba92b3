#pragma once
// What the HTTP benchmarks share: one keep-alive client that asks GET /api/state and reads the
// answer, and the percentile of a list of latencies.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

namespace bench {

struct Getter {
    boost::asio::io_context ioc;
    boost::asio::ip::tcp::socket socket{ioc};
    boost::beast::flat_buffer buffer;
    boost::beast::http::request<boost::beast::http::empty_body> request{boost::beast::http::verb::get, "/api/state",
                                                                         11};

    explicit Getter(std::uint16_t port) {
        socket.connect({boost::asio::ip::address_v4::loopback(), port});
        socket.set_option(boost::asio::ip::tcp::no_delay(true));
        request.set(boost::beast::http::field::host, "127.0.0.1:" + std::to_string(port));
    }
    bool get() {
        boost::system::error_code ec;
        boost::beast::http::write(socket, request, ec);
        if (ec) return false;
        // A registry of many tables answers with more than the parser's usual limit.
        boost::beast::http::response_parser<boost::beast::http::string_body> parser;
        parser.body_limit(64 * 1024 * 1024);
        boost::beast::http::read(socket, buffer, parser, ec);
        return !ec && parser.get().result_int() == 200;
    }
};

// The value at fraction p (0 to 1) of the sorted values; 0 for none.
inline double percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1))];
}

}  // namespace bench
