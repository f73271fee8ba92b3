#pragma once
// The program's one window. It lives in a module of its own (movra-window.so) that the program loads
// only when a display may exist, so that the service alone maps no GTK or WebKit.

#include <expected>
#include <functional>
#include <string>

namespace movra::app {

struct WindowOptions {
    // Runs once on the main thread when the display is open, before the window exists: starts the
    // service and gives its address ("http://127.0.0.1:<port>"), or the message of a start that failed.
    std::function<std::expected<std::string, std::string>()> start;
    // Runs once on the main thread after the window has closed, before the entry point returns.
    std::function<void()> on_exit;
};

// What the entry point returns when the display cannot be opened: then nothing has been started.
inline constexpr int window_no_display = -1;

// The module's entry point, by this name: shows the window and runs the event loop until it is
// closed; returns the exit code. A failed start writes "Movra Studio: <message>" to standard error
// and shows the error page.
inline constexpr const char* window_entry_name = "movra_window_run";
using WindowEntry = int (*)(const WindowOptions* options);

}  // namespace movra::app
