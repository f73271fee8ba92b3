#include "http/taken_bytes.hpp"

// The kernel's own TCP_INFO, which knows the bytes acknowledged; it clashes with the C library's
// <netinet/tcp.h>, so this file is compiled on its own.
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>

namespace movra::http {

std::optional<std::uint64_t> acknowledged_bytes(int socket) {
    tcp_info info{};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, IPPROTO_TCP, TCP_INFO, &info, &length) != 0) return std::nullopt;
    // An older kernel fills less of the record than this header knows.
    if (length < offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked) return std::nullopt;
    return info.tcpi_bytes_acked;
}

std::uint64_t TakenBytes::of(std::uint64_t written) const {
    const auto acknowledged = acknowledged_bytes(socket_);
    if (!acknowledged) return written;
    const std::uint64_t beyond = *acknowledged - std::min(*acknowledged, written_before_);
    return std::min(beyond, written);
}

std::optional<ReaderJudge::Clock::time_point> ReaderJudge::judge(Clock::time_point now) {
    rule_.took(taken_.of(written_), now);
    if (!rule_.kept(now)) return std::nullopt;
    return rule_.due();
}

}  // namespace movra::http
