#pragma once
// An hour-long (or longer) recording of one stream for the solver's benchmarks: 4 notifications a
// second of 20-byte indoor-bike frames, 10 noted keys with 30 notes each.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "studio/workbench/solve.hpp"

namespace movra::bench {

struct BikeRecording {
    std::vector<std::vector<std::uint8_t>> payloads;
    std::vector<studio::SolveFrame> frames;
    studio::NotedValues notes;
    std::map<std::string, studio::FieldFacts> facts;
};

inline BikeRecording bike_recording(std::uint64_t hours) {
    BikeRecording r;
    std::mt19937 rng(42);
    const std::uint64_t count = hours * 3600 * 4;
    r.payloads.reserve(count);
    for (std::uint64_t k = 0; k < count; ++k) {
        const double s = static_cast<double>(k) / 4;
        const auto power = static_cast<std::uint16_t>(180 + 90 * std::sin(s / 40) + static_cast<double>(rng() % 9));
        const auto speed = static_cast<std::uint16_t>(2500 + power * 4 + rng() % 20);
        const auto secs = static_cast<std::uint16_t>(k / 4);
        const auto dist = static_cast<std::uint16_t>(k * 2);
        r.payloads.push_back({0x44,
                              0x02,
                              static_cast<std::uint8_t>(speed),
                              static_cast<std::uint8_t>(speed >> 8),
                              static_cast<std::uint8_t>(170 + rng() % 10),
                              0,
                              static_cast<std::uint8_t>(power),
                              static_cast<std::uint8_t>(power >> 8),
                              static_cast<std::uint8_t>(120 + power / 10),
                              static_cast<std::uint8_t>(secs),
                              static_cast<std::uint8_t>(secs >> 8),
                              static_cast<std::uint8_t>(dist),
                              static_cast<std::uint8_t>(dist >> 8),
                              0,
                              static_cast<std::uint8_t>(rng()),
                              static_cast<std::uint8_t>(rng() % 4),
                              0,
                              0x14,
                              0,
                              0});
    }
    for (std::uint64_t k = 0; k < count; ++k) r.frames.push_back(studio::SolveFrame{k * 250, r.payloads[k]});

    for (int key = 0; key < 10; ++key) {
        auto& list = r.notes["key" + std::to_string(key)];
        for (std::uint64_t n = 0; n < 30; ++n) {
            const std::uint64_t k = (n * count) / 30 + static_cast<std::uint64_t>(key) * 7;
            const auto& p = r.payloads[k];
            list.push_back({k * 250 + 1000, static_cast<double>(p[6] | (p[7] << 8)) + key});
        }
        r.facts["key" + std::to_string(key)] = studio::FieldFacts{key % 2 == 0, 0, 0, 0, 2000};
    }
    return r;
}

// The same frames as two kinds of message that take turns: byte 0 of every other one an opcode of
// its own, and its bytes 2 to 8 of another layout (the first kind's read backwards).
inline void make_two_kinds(BikeRecording& r) {
    for (std::size_t k = 1; k < r.payloads.size(); k += 2) {
        auto& p = r.payloads[k];
        p[0] = 0x45;
        std::reverse(p.begin() + 2, p.begin() + 9);
    }
}

}  // namespace movra::bench
