#pragma once
// The program's icon as PNG images built into the program, smallest first.

#include <cstdint>
#include <span>
#include <vector>

namespace movra::app {

std::span<const std::span<const std::uint8_t>> icon_pngs();

}  // namespace movra::app
