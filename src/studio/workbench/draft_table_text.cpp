/*
 * Writes a draft table file in the table language as plain text, line by line, from capture lines,
 * a source name, a provenance and a design. The stream is settled first, and it decides everything
 * else: the advertising stream gives a broadcast table matched by company id or name, and any
 * other stream gives a notify table for that characteristic. The design's text members override
 * the source's values only when they hold more than blanks. The id returned beside the YAML is the
 * same one written into it.
 */
#include "studio/workbench/draft_table_text.hpp"

#include <algorithm>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "studio/state/streams.hpp"
#include "text/ascii.hpp"
#include "text/unicode.hpp"

namespace movra::studio {
namespace {

// Written as the notify service when there is no header, or when no GATT characteristic in it has
// the stream's uuid.
constexpr std::string_view NO_SERVICE = "FILL-IN-THE-SERVICE";
constexpr std::uint64_t DEFAULT_STALE_MS = 3000;

// A text member counts only when something is left after trimming; it is then used as sent.
const std::string* supplied(const std::optional<std::string>& member) {
    // A blank or whitespace-only member counts as absent, so the caller falls back to the source's
    // value; a kept member is returned untrimmed.
    if (!member || text::trim(*member).empty()) return nullptr;
    return &*member;
}

// The wanted stream is used only when the capture has frames from it; otherwise the first counted
// source is used, or the advertising stream when nothing was counted.
std::string chosen_stream(std::span<const capture::Line> lines, const std::optional<std::string>& wanted) {
    const SourceCount counts = count_sources(lines);
    if (wanted && std::any_of(counts.begin(), counts.end(), [&](const auto& c) { return c.first == *wanted; }))
        return *wanted;
    return counts.empty() ? std::string(ADV_STREAM) : counts.front().first;
}

// The smallest payload length on the stream, for example 9 for payloads of 12, 9 and 14 bytes; a
// stream with no frames gives 1 rather than the size_t maximum.
std::size_t min_length(std::span<const capture::Line> lines, std::string_view stream) {
    std::size_t least = std::numeric_limits<std::size_t>::max();
    for (const SourceFrame& frame : source_frames(lines, stream)) least = std::min(least, frame.payload.size());
    return least == std::numeric_limits<std::size_t>::max() ? 1 : least;
}

// The first service whose characteristics include one with this uuid wins.
std::string service_of(const capture::Header* header, std::string_view characteristic) {
    if (!header) return std::string(NO_SERVICE);
    for (const capture::GattService& service : header->gatt)
        for (const capture::GattCharacteristic& chr : service.characteristics)
            if (chr.uuid == characteristic) return service.uuid;
    return std::string(NO_SERVICE);
}

void line(std::string& out, std::string_view text) {
    out += text;
    out += '\n';
}

}  // namespace

std::string yaml_quote(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '\\') out += "\\\\";
        else if (c == '"') out += "\\\"";
        else if (c == '\n') out += ' ';
        else out += c;
    }
    out += '"';
    return out;
}

std::string table_id_from_name(std::string_view name) {
    std::string id;
    // Leading separators add nothing because id is still empty, and runs of separators collapse to
    // one. For example, "  My Bike 2!" becomes "my-bike-2-" and then "my-bike-2".
    for (char c : text::trim(name)) {
        if (text::is_ascii_letter(c) || text::is_ascii_digit(c)) id += text::ascii_lower(c);
        else if (!id.empty() && id.back() != '-') id += '-';
    }
    while (!id.empty() && id.back() == '-') id.pop_back();
    if (!id.empty() && text::is_ascii_lower(id.front())) return id;
    // An id that starts with a digit gets the prefix, so "42 Watt" becomes "device-42-watt". An
    // empty id becomes "device-", and the loop below trims it to "device".
    id = "device-" + id;
    while (id.back() == '-') id.pop_back();
    return id;
}

json::Value table_defaults(const OpenSource& source) {
    const std::string* named = source.design ? supplied(source.design->name) : nullptr;
    // The design's name wins only when it is non-blank, which matches what
    // table_yaml_from_proposal picks for the id.
    const std::string& name = named ? *named : source.name;
    return json::object({{"id", table_id_from_name(name)}, {"provenance", source.provenance}});
}

json::Value table_yaml_from_proposal(const OpenSource& source, const TableDesign& design) {
    return table_yaml_from_proposal(source.lines, source.name, source.provenance, design);
}

json::Value table_yaml_from_proposal(std::span<const capture::Line> lines, const std::string& source_name,
                                     std::string_view source_provenance, const TableDesign& design) {
    const std::string stream = chosen_stream(lines, design.stream);
    const bool broadcast = stream == ADV_STREAM;
    const std::size_t shortest = min_length(lines, stream);
    const std::string& name = supplied(design.name) ? *design.name : source_name;
    const std::string id = supplied(design.id) ? *design.id : table_id_from_name(name);
    const std::string_view provenance = supplied(design.provenance) ? *design.provenance : source_provenance;
    const std::string& verified_on = supplied(design.verified_on) ? *design.verified_on : name;
    // The header is read only when the first line holds one; an empty span or another first line
    // gives no header, so no company id or service is found.
    const capture::Header* header = lines.empty() ? nullptr : std::get_if<capture::Header>(&lines.front());

    std::string out;
    // The id is written unquoted, while the name and provenance go through yaml_quote.
    line(out, "id: " + id);
    line(out, "name: " + yaml_quote(name));
    line(out, fmt::format("reader: {}", broadcast ? "broadcast" : "notify"));
    line(out, "version: 1");
    // A fresh draft is always experimental; text_to_save may later rewrite this value.
    line(out, "status: experimental");
    line(out, "");
    line(out, "provenance: " + yaml_quote(provenance));
    line(out, "verified_on:");
    line(out, "  - " + yaml_quote(verified_on));
    line(out, "");

    if (broadcast) {
        line(out, "# Positions count from the start of the payload, after the 2-byte company id.");
        line(out, "match:");
        // The company id is written after "0x" exactly as the header stores it.
        if (header && header->device.company_id) {
            line(out, "  - manufacturer_id: 0x" + *header->device.company_id);
            // The company id kept for tests names no maker: any device may send it, so the name is
            // matched as well.
            if (text::ascii_lower(*header->device.company_id) == "ffff" && !text::trim(source_name).empty())
                line(out, "    name_prefix: " + yaml_quote(source_name));
        } else {
            // With no header or no company id, the broadcast is matched by the source's name
            // alone.
            line(out, "  - name_prefix: " + yaml_quote(source_name));
        }
        line(out, fmt::format("    min_length: {}", shortest));
    } else {
        line(out, "# The device is connected to; this table reads one characteristic's notifications.");
        line(out, "match:");
        line(out, "  - name_prefix: " + yaml_quote(source_name));
        line(out, "");
        line(out, "notify:");
        line(out, "  service: " + yaml_quote(service_of(header, stream)));
        line(out, "  characteristic: " + yaml_quote(stream));
        line(out, fmt::format("  min_length: {}", shortest));
    }

    if (const std::string* only_when = supplied(design.only_when)) {
        line(out, "");
        line(out, "only_when: " + yaml_quote(*only_when));
    }
    if (const std::string* instance = supplied(design.instance_expr)) {
        const std::string* label = supplied(design.instance_label);
        line(out, "");
        line(out, "instance:");
        // The instance block is written only when an expression is supplied; a blank label falls
        // back to "device".
        line(out, "  label: " + yaml_quote(label ? std::string_view(*label) : std::string_view("device")));
        line(out, "  value: " + yaml_quote(*instance));
    }

    line(out, "");
    line(out, fmt::format("stale_after_ms: {}", design.stale_after_ms.value_or(DEFAULT_STALE_MS)));
    line(out, "");
    line(out, "fields:");
    // With no mappings, "fields:" is followed by a comment line instead of entries.
    if (design.mappings.empty()) line(out, "  # nothing mapped yet");
    for (const Mapping& mapping : design.mappings) {
        // A field with its own condition takes the block form with value and only_when; any other
        // field is one line, field name unquoted.
        if (const std::string* only_when = supplied(mapping.only_when)) {
            line(out, "  " + mapping.field + ":");
            line(out, "    value: " + yaml_quote(mapping.expr));
            line(out, "    only_when: " + yaml_quote(*only_when));
        } else {
            line(out, "  " + mapping.field + ": " + yaml_quote(mapping.expr));
        }
    }
    return json::object({{"id", id}, {"yaml", std::move(out)}});
}

}  // namespace movra::studio
