// The expression compiler on any text, and what it compiles evaluated over a payload: the first
// byte gives the payload's length, the payload follows, the rest is the expression.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/core.hpp"
#include "fuzz_input.hpp"
#include "registry/expr_parse.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace movra;
    static const std::vector<std::string> parts{"power", "revs", "crank_time"};
    fuzz::Input in(data, size);
    const std::vector<std::uint8_t> payload = in.bytes(in.byte() % 33);
    auto expr = registry::compile_expr(in.text(), parts);
    if (!expr) return 0;
    (void)expr->eval(payload, core::EMPTY_CONTEXT);
    (void)expr->reads();
    return 0;
}
