#include "registry/vectors_file.hpp"

namespace movra::yaml {

bool Shape<registry::Expect>::read(Reader& r, const Node& n, registry::Expect& out) {
    if (n.kind == NodeKind::Scalar) {
        Value scalar = resolve_scalar(n);
        if (auto* text = std::get_if<std::string>(&scalar.data)) {
            out = std::move(*text);
            return true;
        }
    }
    // The values are read as values: 5 is a number, never the text "5".
    auto expected = from_node<registry::Expected>(n, Texts::StringsOnly, false);
    if (!expected) return r.fail(n, "data did not match any variant of untagged enum Expect");
    out = std::move(*expected);
    return true;
}

}  // namespace movra::yaml

namespace movra::registry {

std::expected<std::vector<Vector>, std::string> read_vectors(std::string_view text) {
    return yaml::from_text<std::vector<Vector>>(text);
}

}  // namespace movra::registry
