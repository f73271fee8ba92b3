#pragma once
// Whether a confirmation says the shown value was right, and which console value it keeps.

#include <optional>

namespace movra::studio {

struct Verdict {
    bool ok = false;
    std::optional<double> console;  // kept only on a wrong mark
    friend bool operator==(const Verdict&, const Verdict&) = default;
};

// A console value that differs from the shown one by 1e-9 or more (absolute) makes the mark
// wrong; a right mark never keeps a console value.
Verdict confirm_verdict(bool wrong, std::optional<double> console, double shown);

}  // namespace movra::studio
