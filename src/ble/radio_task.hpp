#pragma once
// The radio task: scans, connects on command, hands what it hears to the studio, carries out
// writes, and goes back to scanning when the connection ends. It runs on its own thread until the
// command channel closes.

#include <chrono>

#include "ble/central.hpp"
#include "ble/command.hpp"
#include "ble/radio_host.hpp"

namespace movra::ble {

struct RadioOptions {
    // Before another try at opening the scanner.
    std::chrono::milliseconds open_retry{5000};
    // After a failed connection, before scanning again.
    std::chrono::milliseconds fail_wait{2000};
    // After the adapter's event stream ended, before opening again.
    std::chrono::milliseconds adverts_ended_wait{2000};
    // A connection with neither a notification nor a command for this long asks the studio
    // whether it is still wanted.
    std::chrono::milliseconds idle{500};
};

// Runs until every sender of the command channel is gone: noticed while scanning, or during the
// wait before another try at opening.
void radio_task(Central& central, RadioHost& host, CommandReceiver commands, RadioOptions options = {});

}  // namespace movra::ble
