#include "page/assets.hpp"
#include "text/file.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace movra::page {
namespace {

const std::filesystem::path page_dir = std::filesystem::path(MOVRA_FIXTURES) / ".." / ".." / "src" / "page";

struct Text {
    const char* file;
    std::string_view (*bytes)();
};

const Text texts[] = {
    {"index.html", index_html}, {"studio.css", studio_css}, {"studio.js", studio_js},
    {"tester.js", tester_js},   {"guide.md", guide},
};

TEST(PageTexts, EachEmbeddedTextIsItsFileByteForByte) {
    for (const Text& t : texts) {
        SCOPED_TRACE(t.file);
        auto file = text::read_file(page_dir / t.file);
        ASSERT_TRUE(file.has_value()) << file.error().text();
        const std::string_view embedded = t.bytes();
        ASSERT_EQ(embedded.size(), file->size());
        EXPECT_TRUE(embedded == *file);
    }
}

}  // namespace
}  // namespace movra::page
