/*
 * Checks that the texts built into the program for its web page match their source files byte for
 * byte. A table pairs each source file name with the function that returns its embedded copy. The
 * studio script has no single source file, so it is rebuilt from the module list in its folder
 * before comparing. The tab icon is compared with the program's own PNG.
 */
#include "page/assets.hpp"
#include "os/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace movra::page {
namespace {

// The page sources are found from the fixtures folder, two levels up and then into src/page.
const std::filesystem::path page_dir = std::filesystem::path(MOVRA_FIXTURES) / ".." / ".." / "src" / "page";

struct Text {
    const char* file;
    std::string_view (*bytes)();
};

const Text texts[] = {
    {"index.html", index_html}, {"studio.css", studio_css}, {"studio.js", studio_js},
    {"tester.js", tester_js},   {"guide.md", guide},
};

// The studio script is the modules its folder lists, joined in the listed order.
std::string studio_modules_joined() {
    const std::filesystem::path folder = page_dir / "studio";
    auto list = os::read_file(folder / "modules.txt");
    EXPECT_TRUE(list.has_value());
    std::string joined;
    std::string_view rest = list ? std::string_view(*list) : std::string_view();
    // The last line need not end in a line feed: find then returns npos, and substr takes all that
    // is left.
    while (!rest.empty()) {
        const std::size_t end = rest.find('\n');
        const std::string_view line = rest.substr(0, end);
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        // Blank lines and lines starting with # are skipped; a module that cannot be read is
        // reported, but the rest are still joined.
        if (line.empty() || line.front() == '#') continue;
        auto module = os::read_file(folder / std::string(line));
        EXPECT_TRUE(module.has_value()) << line;
        if (module) joined += *module;
    }
    return joined;
}

TEST(PageTexts, EachEmbeddedTextIsItsFileByteForByte) {
    for (const Text& t : texts) {
        SCOPED_TRACE(t.file);
        auto file = std::string_view(t.file) == "studio.js"
                        ? std::expected<std::string, os::IoError>(studio_modules_joined())
                        : os::read_file(page_dir / t.file);
        ASSERT_TRUE(file.has_value()) << file.error().text();
        const std::string_view embedded = t.bytes();
        // Sizes are compared first, so a length mismatch is reported as two numbers before the
        // whole contents are compared.
        ASSERT_EQ(embedded.size(), file->size());
        EXPECT_TRUE(embedded == *file);
    }
}

// The browser's tab shows the program's own icon.
TEST(PageTexts, TheIconIsTheProgramsOwn) {
    auto file = os::read_file(page_dir / ".." / "app" / "icons" / "32x32.png");
    ASSERT_TRUE(file.has_value()) << file.error().text();
    EXPECT_TRUE(icon_png() == *file);
    // The embedded icon must also begin with the PNG file signature.
    EXPECT_TRUE(icon_png().starts_with("\x89PNG\r\n\x1a\n"));
}

}  // namespace
}  // namespace movra::page
