// Opens the program's window without the service, for the window's smoke test:
//   window_probe --address <address>   shows that address
//   window_probe --error <message>     shows the start-up error page for that message
// Prints "window closed" once the window's exit step has run.

#include <cstdio>
#include <filesystem>
#include <string_view>

#include "app/window_module.hpp"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fputs("usage: window_probe --address <address> | --error <message>\n", stderr);
        return 2;
    }
    std::string_view option = argv[1];
    std::string_view value = argv[2];
    movra::app::WindowOptions options;
    if (option == "--address") {
        options.start = [value]() -> std::expected<std::string, std::string> { return std::string(value); };
    } else if (option == "--error") {
        options.start = [value]() -> std::expected<std::string, std::string> {
            return std::unexpected(std::string(value));
        };
    } else {
        std::fputs("usage: window_probe --address <address> | --error <message>\n", stderr);
        return 2;
    }
    options.on_exit = [] {
        std::puts("window closed");
        std::fflush(stdout);
    };
    const std::filesystem::path module[] = {MOVRA_WINDOW_MODULE};
    auto entry = movra::app::load_window_module(module);
    if (!entry) {
        std::fprintf(stderr, "window_probe: %s\n", entry.error().c_str());
        return 1;
    }
    int code = (*entry)(&options);
    if (code == movra::app::window_no_display) std::fputs("window_probe: cannot open the display\n", stderr);
    return code == movra::app::window_no_display ? 1 : code;
}
