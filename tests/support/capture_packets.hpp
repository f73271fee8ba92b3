#pragma once
// Packets as tests put them into captures: an advertisement with its maker data, a notification.

#include <cstdint>
#include <string>

#include "capture/line.hpp"

namespace movra::test {

inline capture::Packet adv(std::uint64_t t, std::string mfr) {
    capture::Packet p;
    p.t = t;
    p.kind = capture::PacketKind::Adv;
    p.mfr = std::move(mfr);
    return p;
}

inline capture::Packet notify(std::uint64_t t, std::string chr, std::string data) {
    capture::Packet p;
    p.t = t;
    p.kind = capture::PacketKind::Notify;
    p.chr = std::move(chr);
    p.data = std::move(data);
    return p;
}

}  // namespace movra::test
