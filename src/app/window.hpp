#pragma once
// The program's one window: the service's page, or the page that says why the service did not start.

#include <expected>
#include <functional>
#include <string>

namespace movra::app {

struct WindowOptions {
    // The service's address ("http://127.0.0.1:<port>"), or the message of a start that failed.
    std::expected<std::string, std::string> start;
    // Runs once on the main thread after the window has closed, before run_window returns.
    std::function<void()> on_exit;
};

// Whether a display can be opened; without one the program cannot show its window.
bool display_available();

// Shows the window and runs the event loop until it is closed. A failed start writes
// "Movra Studio: <message>" to standard error and shows the error page. Returns the exit code.
int run_window(const WindowOptions& options);

}  // namespace movra::app
