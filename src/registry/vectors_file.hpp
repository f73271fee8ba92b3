#pragma once
// Test vectors of a table: tables/<id>.vectors.yaml (or <id>.<anything>.vectors.yaml), a YAML
// list of advertisements with the values each must decode to.

#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "yaml/read.hpp"

namespace movra::registry {

struct Expected {
    std::string source_id;
    std::map<std::string, double> fields;  // each within 1e-6
    std::vector<std::string> absent;
};

// A text ("none": nothing may decode), or the values expected.
using Expect = std::variant<std::string, Expected>;

struct Vector {
    std::string name;
    std::optional<std::string> device_name;
    std::string manufacturer_data;  // hexadecimal: company id (least significant byte first), payload
    Expect expect;
};

// The whole file, or the reader's message.
std::expected<std::vector<Vector>, std::string> read_vectors(std::string_view text);

}  // namespace movra::registry

template <>
struct movra::yaml::Shape<movra::registry::Expected> {
    using T = registry::Expected;
    static constexpr auto shape() {
        return record("struct Expected", required("source_id", &T::source_id), defaulted("fields", &T::fields),
                      defaulted("absent", &T::absent))
            .or_sequence();
    }
};

template <>
struct movra::yaml::Shape<movra::registry::Expect> {
    // Tried in order: a YAML string, then an Expected; neither gives the one message of both.
    static bool read(Reader& r, const Node& n, registry::Expect& out);
};

template <>
struct movra::yaml::Shape<movra::registry::Vector> {
    using T = registry::Vector;
    static constexpr auto shape() {
        return record("struct Vector", required("name", &T::name), optional("device_name", &T::device_name),
                      required("manufacturer_data", &T::manufacturer_data), required("expect", &T::expect));
    }
};
