// The YAML reader and the table compiler on any text, against a fixed set of field keys.

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "registry/compile.hpp"
#include "yaml/node.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace movra;
    static const std::set<std::string> keys{"cadence", "forces", "power"};
    const auto text = fuzz::as_text(data, size);
    (void)yaml::load_document(text);
    std::vector<std::string> problems;
    std::set<std::string> drafts;
    auto table = registry::compile_table(text, "tables/fuzz.yaml", std::nullopt, keys, problems, drafts);
    if (table.has_value() != problems.empty()) fuzz::broken("a table and problems at once, or neither");
    return 0;
}
