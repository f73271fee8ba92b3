// The JSON reader on any bytes: a value or an error, and a value written out reads back equal.

#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "json/parser.hpp"
#include "json/write.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace movra;
    auto value = json::parse(fuzz::as_text(data, size));
    if (!value) return 0;
    auto again = json::parse(json::to_text(*value));
    if (!again || !(*again == *value)) fuzz::broken("a written value does not read back equal");
    return 0;
}
