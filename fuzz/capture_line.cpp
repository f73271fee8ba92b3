// One capture line: the fast line reader and the full reader agree wherever both accept, and the
// packet view with the fast reader wherever it takes a line.

#include <cstddef>
#include <cstdint>
#include <variant>

#include "capture/line_scan.hpp"
#include "capture/read.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace movra;
    const auto text = fuzz::as_text(data, size);
    auto scanned = capture::scan_line(text);
    auto full = capture::parse_line_full(text);
    if (scanned && full && !(*scanned == *full)) fuzz::broken("the fast and the full reader read different lines");
    if (scanned && !full) fuzz::broken("the fast reader took a line the full reader refuses");
    if (auto view = capture::scan_packet(text)) {
        const auto* packet = scanned ? std::get_if<capture::Packet>(&*scanned) : nullptr;
        if (!packet || capture::packet_view(*packet) != *view)
            fuzz::broken("the packet view differs from the packet the fast reader reads");
    }
    return 0;
}
