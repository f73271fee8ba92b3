#pragma once
// The devices list: every device heard in the last minute, with how often and how regularly it
// advertises, how long it has been silent and what reads it; known and named ones first.

#include <map>
#include <string>

#include "json/value.hpp"
#include "studio/state/studio.hpp"

namespace movra::studio {

// The list as of `now`, sorted by `device_order`.
json::Value devices_json(const std::map<std::string, DeviceSeen>& devices, Instant now);

// Whether entry a comes strictly before entry b (both device entries as JSON objects).
bool device_order(const json::Value& a, const json::Value& b);

// Rounds half away from zero to a whole number.
double round_half_away(double x);

}  // namespace movra::studio
