#pragma once
// Start and poll writes of a notify table: fixed frames written to the connected device.
//
// `WritesSrc` is the record a table file's `start` and `poll` groups are read into; the table
// file reader fills it and `compile_writes` turns it into the decoding core's `Write`.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/model.hpp"

namespace movra::registry {

// One write group as the table file holds it. Keys: service, characteristic, frames (all
// required), with_response (default false), every_ms (default 0).
struct WritesSrc {
    std::string service;
    std::string characteristic;
    std::vector<std::string> frames;  // hexadecimal bytes, white space allowed anywhere
    bool with_response = false;
    std::uint64_t every_ms = 0;
    friend bool operator==(const WritesSrc&, const WritesSrc&) = default;
};

// Compiles one group. Problems are appended to `problems`, each beginning
// with `source`; the group is returned (with the frames that decoded) even then, so that the rest
// of the table is still checked. No group gives none and no problem.
std::optional<core::Write> compile_writes(std::string_view source, core::WriteGroup group,
                                          const std::optional<WritesSrc>& src,
                                          std::vector<std::string>& problems);

}  // namespace movra::registry
