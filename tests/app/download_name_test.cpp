/*
 * Checks download_name, which turns a download address, and optionally a name suggested for it,
 * into a plain file name. Each table row pairs an input with the name expected back, and rows that
 * yield no usable name expect default_download_name. The first suite passes only an address; the
 * second also passes a suggested name, which counts only when the address gives none.
 */
#include "app/download_name.hpp"

#include <gtest/gtest.h>

namespace movra::app {
namespace {

// One row: the address handed to download_name and the file name it must return.
struct NameCase {
    const char* address;
    std::string expected;
};

class DownloadName : public testing::TestWithParam<NameCase> {};

TEST_P(DownloadName, IsTheFirstNamePairReducedToAPlainFileName) {
    // The address is streamed after a failure so the failing row can be told apart.
    EXPECT_EQ(download_name(GetParam().address), GetParam().expected) << GetParam().address;
}

// Rows that expect no usable name compare against this std::string copy of default_download_name.
const std::string fallback(default_download_name);

// The name comes from the first pair whose percent-decoded key is exactly name, case included;
// empty pairs are skipped and a fragment ends the query. Values decode percent escapes and plus
// signs, a malformed escape such as a lone or non-hex percent stays literal, and an invalid or
// cut-off byte sequence becomes the same three-byte replacement. Only the part after the last
// slash or NUL is kept; a backslash is kept and three dots are a name, while empty, one dot, two
// dots or a trailing slash give the fallback.
INSTANTIATE_TEST_SUITE_P(
    Addresses, DownloadName,
    testing::Values(
        NameCase{"http://127.0.0.1:4747/api/captures/download?name=ride.capture.jsonl", "ride.capture.jsonl"},
        NameCase{"http://127.0.0.1:4747/api/captures/download?name=my%20ride+1.jsonl", "my ride 1.jsonl"},
        NameCase{"http://127.0.0.1:4747/d?name=caf%C3%A9.jsonl", "caf\xC3\xA9.jsonl"},
        NameCase{"http://127.0.0.1:4747/d?name=a%2Bb%26c%3Dd", "a+b&c=d"},
        NameCase{"http://127.0.0.1:4747/d?name=100%", "100%"},
        NameCase{"http://127.0.0.1:4747/d?name=x%zz%4", "x%zz%4"},
        NameCase{"http://127.0.0.1:4747/d?name=bad%FFbyte", "bad\xEF\xBF\xBD" "byte"},
        NameCase{"http://127.0.0.1:4747/d?name=cut%E2%82", "cut\xEF\xBF\xBD"},
        NameCase{"http://127.0.0.1:4747/d?name=first&name=second", "first"},
        NameCase{"http://127.0.0.1:4747/d?other=1&&name=second", "second"},
        NameCase{"http://127.0.0.1:4747/d?n%61me=decoded-key", "decoded-key"},
        NameCase{"http://127.0.0.1:4747/d?name=a#name=b", "a"},
        NameCase{"http://127.0.0.1:4747/d?Name=upper", fallback},
        NameCase{"http://127.0.0.1:4747/d?NAME=upper&name=lower", "lower"},
        NameCase{"http://127.0.0.1:4747/api/capture/file", fallback},
        NameCase{"http://127.0.0.1:4747/api/capture/file?", fallback},
        NameCase{"http://127.0.0.1:4747/d?names=x&xname=y", fallback},
        NameCase{"blob:http://127.0.0.1:4747/5f2c-11", fallback},
        NameCase{"data:text/plain,report", fallback},
        // Whatever the pair holds, the name stays a plain file name in the folder it is joined to.
        NameCase{"http://127.0.0.1:4747/d?name=../../.bashrc", ".bashrc"},
        NameCase{"http://127.0.0.1:4747/d?name=%2Fetc%2Fpasswd", "passwd"},
        NameCase{"http://127.0.0.1:4747/d?name=a/b/c.jsonl", "c.jsonl"},
        NameCase{"http://127.0.0.1:4747/d?name=evil%00.jsonl", ".jsonl"},
        NameCase{"http://127.0.0.1:4747/d?name=", fallback},
        NameCase{"http://127.0.0.1:4747/d?name", fallback},
        NameCase{"http://127.0.0.1:4747/d?name=.", fallback},
        NameCase{"http://127.0.0.1:4747/d?name=..", fallback},
        NameCase{"http://127.0.0.1:4747/d?name=a%2F..", fallback},
        NameCase{"http://127.0.0.1:4747/d?name=dir%2F", fallback},
        NameCase{"http://127.0.0.1:4747/d?name=...", "..."},
        NameCase{"http://127.0.0.1:4747/d?name=a%5Cb", "a\\b"}));

struct SuggestedCase {
    const char* address;
    const char* suggested;
    std::string expected;
};

class SuggestedName : public testing::TestWithParam<SuggestedCase> {};

TEST_P(SuggestedName, IsTakenAfterTheAddressNameAndReducedTheSameWay) {
    EXPECT_EQ(download_name(GetParam().address, GetParam().suggested), GetParam().expected) << GetParam().suggested;
}

// A suggested name is used only when the address gives none or one that reduces to nothing, as
// name=.. does; it is then cut to its last part exactly as an address name is, and an empty
// suggestion gives the fallback.
INSTANTIATE_TEST_SUITE_P(
    Names, SuggestedName,
    testing::Values(
        // a report the page made and named
        SuggestedCase{"blob:http://127.0.0.1:4747/5f2c-11", "Trainer-T9-report.txt", "Trainer-T9-report.txt"},
        // the answer's attachment name for the open recording
        SuggestedCase{"http://127.0.0.1:4747/api/capture/file", "t9-20261213.capture.jsonl", "t9-20261213.capture.jsonl"},
        // the address's own name comes first
        SuggestedCase{"http://127.0.0.1:4747/d?name=ride.jsonl", "other.jsonl", "ride.jsonl"},
        SuggestedCase{"http://127.0.0.1:4747/d?name=..", "other.jsonl", "other.jsonl"},
        SuggestedCase{"blob:http://127.0.0.1:4747/5f2c-11", "../../.bashrc", ".bashrc"},
        SuggestedCase{"blob:http://127.0.0.1:4747/5f2c-11", "/etc/passwd", "passwd"},
        SuggestedCase{"blob:http://127.0.0.1:4747/5f2c-11", "dir/", fallback},
        SuggestedCase{"blob:http://127.0.0.1:4747/5f2c-11", "..", fallback},
        SuggestedCase{"blob:http://127.0.0.1:4747/5f2c-11", "", fallback}));

}  // namespace
}  // namespace movra::app
