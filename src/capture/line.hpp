#pragma once
// One line of a capture file: the header first, then packets (what the device sent or what was
// written to it), notes (what the person typed) and confirmations (their verdict on a value).
// Lines are written as compact JSON texts tagged by "type", members in declaration order with
// empty and absent ones left out; as JSON values the same members render sorted by key.

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/value.hpp"
#include "os/file.hpp"
#include "text/version.hpp"

namespace movra::capture {

inline constexpr std::string_view PROGRAM_VERSION = text::PROGRAM_VERSION;
// The tool text of the headers this program writes.
inline constexpr std::string_view TOOL = "movra studio " MOVRA_VERSION;
inline constexpr std::string_view HOST = "linux";
inline constexpr std::string_view FORMAT = "movra-capture";
inline constexpr std::uint32_t FORMAT_VERSION = 1;
// The end of every capture file's name.
inline constexpr std::string_view FILE_SUFFIX = ".capture.jsonl";

struct GattCharacteristic {
    std::string uuid;
    // Drawn from "read", "write", "write_without_response", "notify", "indicate", in that order.
    std::vector<std::string> properties;
    friend bool operator==(const GattCharacteristic&, const GattCharacteristic&) = default;
};

struct GattService {
    std::string uuid;
    std::vector<GattCharacteristic> characteristics;
    friend bool operator==(const GattService&, const GattService&) = default;
};

struct DeviceInfo {
    std::optional<std::string> name;
    // Four lower-case hex digits, high byte first.
    std::optional<std::string> company_id;
    std::vector<std::string> services;
    friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct Header {
    std::string format;
    std::uint32_t version = 0;
    std::string tool;
    std::string host;
    std::string started;
    DeviceInfo device;
    std::vector<GattService> gatt;
    friend bool operator==(const Header&, const Header&) = default;
};

// The header of a capture that this program starts now.
Header make_header(DeviceInfo device);

enum class PacketKind { Adv, Notify, Read, Write };

// "adv", "notify", "read", "write".
constexpr std::string_view packet_kind_text(PacketKind kind) {
    switch (kind) {
        case PacketKind::Adv: return "adv";
        case PacketKind::Notify: return "notify";
        case PacketKind::Read: return "read";
        case PacketKind::Write: return "write";
    }
    return "adv";
}

struct Packet {
    std::uint64_t t = 0;
    PacketKind kind = PacketKind::Adv;
    std::optional<std::string> name;
    std::optional<std::int16_t> rssi;
    std::optional<std::string> mfr;
    std::map<std::string, std::string> service_data;
    std::optional<std::string> chr;
    std::optional<std::string> data;
    friend bool operator==(const Packet&, const Packet&) = default;
};

// A packet's members as views of text that outlives it (the line being read, or a Packet), for a
// reader that needs them only while it handles the packet: no text is copied. Its service data
// is not kept (a replay does not read it).
struct PacketView {
    std::uint64_t t = 0;
    PacketKind kind = PacketKind::Adv;
    std::optional<std::string_view> name;
    std::optional<std::int16_t> rssi;
    std::optional<std::string_view> mfr;
    std::optional<std::string_view> chr;
    std::optional<std::string_view> data;
    friend bool operator==(const PacketView&, const PacketView&) = default;
};

// Views of `packet`'s members, valid while it lives unchanged.
PacketView packet_view(const Packet& packet);

struct Note {
    // When the display was read: the moment the owner marked, else the moment the note was written.
    std::uint64_t t = 0;
    std::string text;
    std::map<std::string, double> values;
    // Set on a note whose moment was marked before it was typed: when it was written, later than
    // `t`. Its line is appended when written, so its `t` goes back past the lines written
    // meanwhile. It is kept so, rather than in file order with the moment in a member of its own,
    // for the readers of earlier releases: they take lines in any order of time (the check steps
    // its clock only forwards, the solver sorts its windows) and pass over members they do not
    // know, so they time the note by `t` at the moment the display was read, as this reader does;
    // a moment in a new member they would pass over, holding the note at the time it was typed.
    std::optional<std::uint64_t> typed;
    // Set on a note that withdraws, or restores, the note of that time (see withdrawals.hpp); a
    // reader that knows neither member takes it for a note without values.
    std::optional<std::uint64_t> withdraws;
    std::optional<std::uint64_t> restores;
    friend bool operator==(const Note&, const Note&) = default;
};

struct Confirm {
    std::uint64_t t = 0;
    std::string source_id;
    std::string field;
    double shown = 0;
    std::optional<double> console;
    bool ok = false;
    friend bool operator==(const Confirm&, const Confirm&) = default;
};

using Line = std::variant<Header, Packet, Note, Confirm>;

// The line's time in milliseconds from the capture's start; 0 for the header, which has none.
inline std::uint64_t time_of(const Line& line) {
    return std::visit(
        [](const auto& l) -> std::uint64_t {
            if constexpr (requires { l.t; }) return l.t;
            return 0;
        },
        line);
}

// Writes the line's text and "\n" to the open file; when it returns, all of it has been handed
// to the operating system. A failed write is returned, not retried; the part of the line already
// written is cut off again when it ends a regular file, so the file holds whole lines only.
std::expected<void, os::IoError> line_write_json(int fd, const Line& line);
// Appends the line's text and "\n".
void line_to_json_vec(std::string& buffer, const Line& line);
// The line as a JSON value (members sorted by key).
json::Value line_to_value(const Line& line);
// [{"characteristics":[{"properties":[...],"uuid":...}],"uuid":...}]
json::Value gatt_to_value(const std::vector<GattService>& gatt);

}  // namespace movra::capture
