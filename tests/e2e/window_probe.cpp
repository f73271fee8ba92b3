// Opens the program's window without the service, for the window's smoke test:
//   window_probe --address <address>   shows that address
//   window_probe --error <message>     shows the start-up error page for that message
// Prints "window closed" once the window's exit step has run.

#include <cstdio>
#include <string_view>

#include "app/window.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: window_probe --address <address> | --error <message>\n", stderr);
        return 2;
    }
    std::string_view option = argv[1];
    movra::app::WindowOptions options;
    if (option == "--address") {
        options.start = argv[2];
    } else if (option == "--error") {
        options.start = std::unexpected(std::string(argv[2]));
    } else {
        std::fputs("usage: window_probe --address <address> | --error <message>\n", stderr);
        return 2;
    }
    options.on_exit = [] {
        std::puts("window closed");
        std::fflush(stdout);
    };
    return movra::app::run_window(options);
}
