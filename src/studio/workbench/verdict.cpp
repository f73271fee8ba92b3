#include "studio/workbench/verdict.hpp"

#include <cmath>

namespace movra::studio {

Verdict confirm_verdict(bool wrong, std::optional<double> console, double shown) {
    if (wrong) return {false, console};
    // A NaN difference is no agreement either.
    if (console && !(std::fabs(*console - shown) < 1e-9)) return {false, console};
    return {true, std::nullopt};
}

}  // namespace movra::studio
