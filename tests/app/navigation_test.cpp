/*
 * Checks how two functions sort an address into load, open_in_browser or cancel. navigation_for
 * handles navigation inside the window, and new_window_for handles a request for a new window.
 * Each table of NavigationCase rows feeds a value-parameterised suite, so every row runs as its
 * own test and reports its address on failure.
 */
#include "app/navigation.hpp"

#include <gtest/gtest.h>

namespace movra::app {
namespace {

// One row of a table: the address given to the function under test and the Navigation it must
// return.
struct NavigationCase {
    // A C string so that rows can be written as literals; the empty string is a row of its own.
    const char* address;
    Navigation expected;
};

// A fixture with no state of its own; it only gives TEST_P and INSTANTIATE_TEST_SUITE_P a
// parameter type to bind the rows to.
class NavigationFor : public testing::TestWithParam<NavigationCase> {};

TEST_P(NavigationFor, DecidesByHostAndScheme) {
    // Streaming the address names the failing row, since a parameterised test is otherwise
    // reported only by its index.
    EXPECT_EQ(navigation_for(GetParam().address), GetParam().expected) << GetParam().address;
}

INSTANTIATE_TEST_SUITE_P(
    Addresses, NavigationFor,
    testing::Values(
        // The service's own pages: any scheme and port on the loopback address.
        NavigationCase{"http://127.0.0.1:4747/", Navigation::load},
        NavigationCase{"http://127.0.0.1:4747/api/state?x=1#top", Navigation::load},
        NavigationCase{"https://127.0.0.1:9000/", Navigation::load},
        NavigationCase{"ws://127.0.0.1:4747/", Navigation::load},
        NavigationCase{"http://127.0.0.1/", Navigation::load},
        NavigationCase{"http://user:pw@127.0.0.1:4747/", Navigation::load},
        NavigationCase{"data:text/html;charset=utf-8,%3Cbody%3E", Navigation::load},
        NavigationCase{"about:blank", Navigation::load},
        NavigationCase{"http://127.0.0.1:4747/?q=100%", Navigation::load},
        NavigationCase{"about:srcdoc", Navigation::load},
        // Data that the service's page made, such as a report it saves.
        NavigationCase{"blob:http://127.0.0.1:4747/5f2c-11", Navigation::load},
        NavigationCase{"blob:http://localhost:4747/5f2c-11", Navigation::cancel},
        NavigationCase{"blob:null/5f2c-11", Navigation::cancel},
        // Other names of this machine are outside addresses.
        NavigationCase{"http://localhost:4747/", Navigation::open_in_browser},
        NavigationCase{"http://[::1]:4747/", Navigation::open_in_browser},
        NavigationCase{"http://127.0.0.2:4747/", Navigation::open_in_browser},
        NavigationCase{"http://127.0.0.1.example.com/", Navigation::open_in_browser},
        NavigationCase{"http://127.0.0.1@example.com/", Navigation::open_in_browser},
        NavigationCase{"https://example.com/a?b=1&c=2", Navigation::open_in_browser},
        NavigationCase{"http://example.com/", Navigation::open_in_browser},
        NavigationCase{"https://example.com/?q=100%&x", Navigation::open_in_browser},
        // Nothing but http and https goes to the desktop.
        NavigationCase{"file:///etc/passwd", Navigation::cancel},
        NavigationCase{"blob:http://example.com/1b4e", Navigation::cancel},
        NavigationCase{"mailto:someone@example.com", Navigation::cancel},
        NavigationCase{"ftp://example.com/x", Navigation::cancel},
        NavigationCase{"javascript:alert(1)", Navigation::cancel},
        NavigationCase{"custom-app://run?cmd=x", Navigation::cancel},
        NavigationCase{"file://127.0.0.1/etc/passwd", Navigation::load},
        NavigationCase{"", Navigation::cancel},
        NavigationCase{"not an address", Navigation::cancel}));

// A separate fixture for new_window_for, so its rows get their own suite name while sharing the
// NavigationCase type.
class NewWindowFor : public testing::TestWithParam<NavigationCase> {};

// Nothing is expected to load here: loopback, blob, about and data addresses that load in place
// are cancelled instead.
TEST_P(NewWindowFor, SendsOnlyOutsideWebAddressesToTheBrowser) {
    EXPECT_EQ(new_window_for(GetParam().address), GetParam().expected) << GetParam().address;
}

// The instance name Addresses repeats the one above; the two stay distinct because gtest prefixes
// each with its fixture name.
INSTANTIATE_TEST_SUITE_P(
    Addresses, NewWindowFor,
    testing::Values(
        // the sent view's "open an issue" and the like
        NavigationCase{"https://github.com/movra/movra/issues/new?template=x.yml", Navigation::open_in_browser},
        NavigationCase{"http://localhost:4747/", Navigation::open_in_browser},
        // a second window on the service's own pages, or on data, is refused rather than loaded
        NavigationCase{"http://127.0.0.1:4747/api/state", Navigation::cancel},
        NavigationCase{"blob:http://127.0.0.1:4747/5f2c-11", Navigation::cancel},
        NavigationCase{"about:blank", Navigation::cancel},
        NavigationCase{"data:text/html,x", Navigation::cancel},
        NavigationCase{"file:///etc/passwd", Navigation::cancel},
        NavigationCase{"javascript:alert(1)", Navigation::cancel},
        NavigationCase{"custom-app://run?cmd=x", Navigation::cancel},
        NavigationCase{"", Navigation::cancel}));

}  // namespace
}  // namespace movra::app
