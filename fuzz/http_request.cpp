// Whole requests of any bytes (heads, bodies by length or in chunks, extensions, trailers, several
// requests one after another) fed to the request reader as the server feeds it: in pieces, the
// head checked before the body is started. The first byte sets the size of the pieces.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz_input.hpp"
#include "http/request_reader.hpp"

namespace {

using namespace movra;
using Status = http::RequestReader::Status;

struct Feed {
    http::RequestReader& reader;
    std::string_view rest;
    std::size_t piece;

    // More bytes into the reader; false when the input is spent.
    bool more() {
        std::span<char> room = reader.room();
        if (room.empty()) fuzz::broken("the reader needs more bytes and has no room for them");
        const std::size_t n = std::min({piece, room.size(), rest.size()});
        if (n == 0) return false;
        std::memcpy(room.data(), rest.data(), n);
        reader.commit(n);
        rest.remove_prefix(n);
        return true;
    }
};

// A failed read answers 400, 413, 431 or 503, or not at all.
void check_refusal(const http::RequestReader& reader) {
    const auto& refusal = reader.refusal();
    if (!refusal) return;
    const unsigned status = refusal->status;
    if (status != 400 && status != 413 && status != 431 && status != 503) fuzz::broken("an unexpected refusal");
}

// Reads as far as the reader goes with the input fed to it: `expected`, or false when the input is
// spent or the read failed (as it should).
bool reach(Feed& feed, Status expected) {
    Status status;
    while ((status = feed.reader.parse()) == Status::NeedMore) {
        if (!feed.more()) return false;
    }
    if (status == Status::Failed) {
        check_refusal(feed.reader);
        return false;
    }
    if (status != expected) fuzz::broken("the reader stopped at another step");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzz::Input input(data, size);
    http::RequestReader reader;
    Feed feed{reader, {}, 1 + std::size_t{input.byte()} * 16};
    feed.rest = input.text();
    for (int requests = 0; requests < 64; ++requests) {
        if (!reach(feed, Status::Head)) return 0;
        (void)reader.version();
        (void)reader.keep_alive();
        auto request = reader.request();
        // The server refuses these before their body.
        if (!request || !reader.framed() || reader.content_length().value_or(0) > http::BODY_LIMIT) return 0;
        reader.start_body();
        if (!reach(feed, Status::Done)) return 0;
        const std::string body = reader.take_body();
        if (body.size() > http::BODY_LIMIT) fuzz::broken("a body past the limit");
        if (reader.body_bytes() < body.size()) fuzz::broken("a body's bytes not counted");
        reader.next();
    }
    return 0;
}
