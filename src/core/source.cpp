// Source ids.

#include "core/source.hpp"

#include "text/number.hpp"

namespace movra::core {

// Builds into a new string through the overload below.
std::string source_id_of(std::string_view table_id, std::string_view rest) {
    std::string out;
    source_id_of(table_id, rest, out);
    return out;
}

// clear keeps the capacity of `out`, so naming again allocates only for a longer id. Table "t" and
// rest "7" give "t:7".
void source_id_of(std::string_view table_id, std::string_view rest, std::string& out) {
    out.clear();
    out.reserve(table_id.size() + 1 + rest.size());
    out.append(table_id).push_back(':');
    out.append(rest);
}

std::int64_t instance_number(double value) { return text::saturate<std::int64_t>(value); }

}  // namespace movra::core
