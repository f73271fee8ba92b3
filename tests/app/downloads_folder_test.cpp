/*
 * Checks downloads_folder, which takes the user's download directory setting and the home folder
 * as nullable strings and returns a path or nothing.
 */
#include "app/downloads_folder.hpp"

#include <gtest/gtest.h>

namespace movra::app {
namespace {

struct FolderCase {
    const char* xdg;
    const char* home;
    std::optional<std::filesystem::path> expected;
};

class DownloadsFolder : public testing::TestWithParam<FolderCase> {};

TEST_P(DownloadsFolder, PrefersTheUserDirectoryThenHome) {
    EXPECT_EQ(downloads_folder(GetParam().xdg, GetParam().home), GetParam().expected);
}

// A non-empty first value is used as it is, even without a home; otherwise Downloads is appended
// to the home, and a null or empty home gives nothing.
INSTANTIATE_TEST_SUITE_P(
    Lookups, DownloadsFolder,
    testing::Values(FolderCase{"/home/ann/Téléchargements", "/home/ann", "/home/ann/Téléchargements"},
                    FolderCase{nullptr, "/home/ann", "/home/ann/Downloads"},
                    FolderCase{"", "/home/ann", "/home/ann/Downloads"},
                    FolderCase{"/srv/dl", nullptr, "/srv/dl"},
                    FolderCase{nullptr, nullptr, std::nullopt},
                    FolderCase{nullptr, "", std::nullopt}));

}  // namespace
}  // namespace movra::app
