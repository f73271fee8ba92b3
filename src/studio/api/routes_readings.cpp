/*
 * Reads a readings request and lists candidate readings for a run of the packet starting at the
 * offset at. The run is either a byte count or a bit range lo..hi. Each candidate gives its name,
 * its expression and its solver, along with that expression scaled once for each entry of
 * READING_SCALES. The answer also carries READING_MOST_BYTES.
 */
#include "studio/api/routes_readings.hpp"

#include <vector>

#include <fmt/format.h>

#include "studio/workbench/readings.hpp"

namespace movra::studio {

const json::Read<ReadingsReq>& ReadingsReq::reader() {
    static const auto read = json::record_reader(json::Record<ReadingsReq>{
        "struct ReadingsReq",
        {json::field("at", &ReadingsReq::at), json::field("bytes", &ReadingsReq::bytes), json::field("lo", &ReadingsReq::lo),
         json::field("hi", &ReadingsReq::hi)}});
    return read;
}

std::expected<json::Value, std::string> api_readings(Studio&, const ReadingsReq& request) {
    std::vector<NamedReading> found;
    // Exactly one shape is taken: bytes alone, or lo and hi together. Any other mix, such as bytes
    // with lo, or lo without hi, falls through to the final refusal.
    if (request.bytes && !request.lo && !request.hi) {
        found = byte_readings(request.at, *request.bytes);
        // An empty list means the count has no reading; for example, a count above
        // READING_MOST_BYTES is refused with the allowed range.
        if (found.empty()) return std::unexpected(fmt::format("No reading reads {} bytes: choose 1 to {}.", *request.bytes, READING_MOST_BYTES));
    } else if (!request.bytes && request.lo && request.hi) {
        found = bit_readings(request.at, *request.lo, *request.hi);
        // An empty list means the bit range is out of bounds, so the error states the rule 0 <= lo
        // <= hi <= 7.
        if (found.empty()) return std::unexpected(std::string("Bits run from lo to hi within one byte: 0 <= lo <= hi <= 7."));
    } else {
        return std::unexpected(std::string("Give either bytes, or lo and hi."));
    }
    json::Array readings;
    for (const NamedReading& reading : found) {
        json::Array scales;
        for (const ReadingScale& scale : READING_SCALES) {
            json::Object one;
            one.set("label", std::string(scale.label));
            // Each scale's expression is the reading's expression with that scale's suffix applied
            // by scaled_expr.
            one.set("expr", scaled_expr(reading.expr, scale.suffix));
            scales.push_back(std::move(one));
        }
        json::Object out;
        out.set("name", reading.name);
        out.set("expr", reading.expr);
        out.set("solver", reading.solver);
        out.set("scales", std::move(scales));
        readings.push_back(std::move(out));
    }
    json::Object answer;
    answer.set("most_bytes", READING_MOST_BYTES);
    answer.set("readings", std::move(readings));
    return json::Value(std::move(answer));
}

}  // namespace movra::studio
