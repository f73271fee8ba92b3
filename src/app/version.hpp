#pragma once
// The product's name and texts around the one version the project sets (text/version.hpp).

#include <string_view>

#include "text/version.hpp"

namespace movra::app {

inline constexpr std::string_view product_name = "Movra Studio";
inline constexpr std::string_view version = text::PROGRAM_VERSION;
inline constexpr std::string_view window_title = "Movra Studio " MOVRA_VERSION;
inline constexpr std::string_view description =
    "Movra Studio as an app with its own window: the same page and server as `movra studio`, "
    "without a browser or a terminal.";

}  // namespace movra::app
