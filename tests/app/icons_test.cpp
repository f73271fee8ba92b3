#include "app/icons.hpp"

#include <cstdint>
#include <vector>

#include <gtest/gtest.h>

namespace movra::app {
namespace {

std::uint32_t big_endian(std::span<const std::uint8_t> bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} << 24 | std::uint32_t{bytes[at + 1]} << 16 | std::uint32_t{bytes[at + 2]} << 8 |
           bytes[at + 3];
}

// Every image built into the program is a whole square PNG, one per size, smallest first.
TEST(IconPngs, AreSquarePngsOfEverySizeSmallestFirst) {
    static constexpr std::uint8_t signature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<std::uint32_t> sizes;
    for (auto png : icon_pngs()) {
        ASSERT_GT(png.size(), 33u);
        EXPECT_TRUE(std::equal(std::begin(signature), std::end(signature), png.begin()));
        EXPECT_EQ(std::string(png.begin() + 12, png.begin() + 16), "IHDR");
        std::uint32_t width = big_endian(png, 16), height = big_endian(png, 20);
        EXPECT_EQ(width, height);
        sizes.push_back(width);
        // The last chunk closes the image: a cut-off embedding would lose it.
        EXPECT_EQ(std::string(png.end() - 8, png.end() - 4), "IEND");
    }
    EXPECT_EQ(sizes, (std::vector<std::uint32_t>{16, 24, 32, 48, 64, 128, 256}));
}

}  // namespace
}  // namespace movra::app
