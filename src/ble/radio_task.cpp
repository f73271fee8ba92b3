/*
 * Runs the radio as a loop of states on the calling thread: open a scanner, scan while serving
 * commands, connect on a ConnectCommand, serve the connection, then open a new scanner. One Waker
 * is shared by the command receiver, each scanner and the notification stream, so a single wait
 * ends when any source has something. Each pass polls the sources in a random order so a busy one
 * cannot starve the others. The task returns only when every command sender is gone.
 */
#include "ble/radio_task.hpp"

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <variant>

#include "ble/connection.hpp"
#include "ble/scanner.hpp"
#include "ble/stream.hpp"

namespace movra::ble {
namespace {

using Clock = std::chrono::steady_clock;

// How a stretch of scanning ended.
enum class ScanEnd { AdvertsEnded, ChannelClosed, Connect };

class RadioTask {
public:
    RadioTask(Central& central, RadioHost& host, CommandReceiver commands, RadioOptions options)
        : central_(central),
          host_(host),
          commands_(std::move(commands)),
          options_(options),
          random_(std::random_device{}()) {
        // set_waker wakes at once if commands are already queued or every sender is gone, so the
        // first wait cannot miss them.
        commands_.set_waker(waker_);
    }

    void run() {
        for (;;) {
            std::optional<Scanner> scanner = open();
            if (!scanner) return;
            std::string device_id;
            // device_id is filled in only when the result is Connect.
            switch (scan(*scanner, device_id)) {
                case ScanEnd::ChannelClosed: return;
                case ScanEnd::AdvertsEnded: pause(options_.adverts_ended_wait); break;
                case ScanEnd::Connect: connect(*scanner, device_id); break;
            }
            // The scanner is dropped here: every return to scanning starts with a new one.
        }
    }

private:
    // Opening: tries until a scanner opens; nothing when every sender went away meanwhile.
    std::optional<Scanner> open() {
        for (;;) {
            auto scanner = Scanner::open(central_);
            if (scanner) {
                host_.set_radio_status("scanning");
                return std::move(*scanner);
            }
            host_.set_radio_status("error: " + scanner.error());
            // Waiting on the waker, a new command or a sender leaving ends the wait early. Only a
            // closed channel cuts the retry short; queued commands stay for the next scanner.
            Clock::time_point deadline = Clock::now() + options_.open_retry;
            while (Clock::now() < deadline) {
                if (commands_.senders_gone()) return std::nullopt;
                waker_->wait_until(deadline);
            }
            // Checked again after the deadline, because the last sender may leave during the final
            // wait.
            if (commands_.senders_gone()) return std::nullopt;
        }
    }

    // Scanning: adverts and commands, the first source asked chosen at random each time.
    ScanEnd scan(Scanner& scanner, std::string& device_id) {
        scanner.set_waker(waker_);
        for (;;) {
            bool adverts_first = coin();
            bool took = false;
            for (int i = 0; i < 2 && !took; ++i) {
                if ((i == 0) == adverts_first) {
                    Advert advert;
                    Poll poll = scanner.try_next_advert(advert);
                    // An ended advert stream leads run to pause for adverts_ended_wait and then
                    // open a new scanner.
                    if (poll == Poll::Ended) return ScanEnd::AdvertsEnded;
                    if (poll == Poll::Item) {
                        host_.on_advert(advert);
                        took = true;
                    }
                } else {
                    RadioCommand command;
                    Poll poll = commands_.try_receive(command);
                    if (poll == Poll::Ended) return ScanEnd::ChannelClosed;
                    if (poll == Poll::Item) {
                        if (auto* connect = std::get_if<ConnectCommand>(&command)) {
                            device_id = connect->device_id;
                            host_.set_radio_status("connecting");
                            return ScanEnd::Connect;
                        }
                        if (auto* write = std::get_if<WriteCommand>(&command)) {
                            // While scanning, no device is connected, so a write is logged as
                            // failed with an empty device id and dropped.
                            host_.log_tx(std::string(), write->chr, write->data, std::string("not connected"));
                        }
                        // A DisconnectCommand while scanning is taken and ignored.
                        took = true;
                    }
                }
            }
            // Sleeps only when both sources were empty on this pass; any wake rechecks both.
            if (!took) waker_->wait();
        }
    }

    // Connecting, then Connected and Disconnecting, or Failing.
    void connect(Scanner& scanner, const std::string& device_id) {
        auto peripheral = scanner.find_peripheral(device_id);
        scanner.stop();
        // The scanner is kept unread while connected; it must not gather events meanwhile.
        scanner.close();
        // Each failure here sets an error status, asks the host to stop recording and pauses
        // before run opens a new scanner.
        if (!peripheral) return fail(peripheral.error(), device_id);
        auto connection = connect_device(std::move(*peripheral));
        if (!connection) return fail(connection.error(), device_id);
        host_.on_connected(device_id, *connection);
        host_.set_radio_status("connected");
        connected(*connection, device_id);
        // However connected() returned, the link is taken down and the notification stream closed
        // here.
        disconnect_device(*connection);
    }

    void fail(const std::string& message, const std::string& device_id) {
        host_.set_radio_status("error: " + message);
        host_.stop_recording(device_id);
        pause(options_.fail_wait);
    }

    // Connected: notifications, commands and the idle timer; returns when the connection should end.
    void connected(Connection& connection, const std::string& device_id) {
        connection.notifications->set_waker(waker_);
        for (;;) {
            // The idle period restarts after anything is taken. With an idle of 30 s, a
            // notification at 10 s moves the deadline to 40 s.
            Clock::time_point idle_deadline = Clock::now() + options_.idle;
            for (;;) {
                int first = pick3();
                bool took = false;
                for (int i = 0; i < 3 && !took; ++i) {
                    // Starting from a random source and rotating, e.g. first = 2 polls the timer,
                    // then notifications, then commands.
                    switch ((first + i) % 3) {
                        case 0: {
                            Notification notification;
                            Poll poll = connection.notifications->try_next(notification);
                            if (poll == Poll::Ended) {
                                host_.set_radio_status("error: the device disconnected");
                                host_.stop_recording(device_id);
                                return;
                            }
                            if (poll == Poll::Item) {
                                host_.on_notification(device_id, short_uuid(notification.characteristic),
                                                      notification.value);
                                took = true;
                            }
                            break;
                        }
                        case 1: {
                            RadioCommand command;
                            Poll poll = commands_.try_receive(command);
                            // A closed channel ends the connection without stop_recording. Back in
                            // run, the next poll of the channel ends the task.
                            if (poll == Poll::Ended) return;
                            if (poll == Poll::Item) {
                                // A ConnectCommand while connected is taken and ignored.
                                if (std::holds_alternative<DisconnectCommand>(command)) return;
                                if (auto* write = std::get_if<WriteCommand>(&command)) {
                                    auto written = write_characteristic(connection, write->chr, write->data,
                                                                        write->with_response);
                                    host_.log_tx(device_id, write->chr, write->data,
                                                 written ? std::nullopt : std::optional(written.error()));
                                }
                                took = true;
                            }
                            break;
                        }
                        default:
                            if (Clock::now() >= idle_deadline) {
                                // When the host keeps the connection, took is set so the outer
                                // loop starts a new idle period.
                                if (!host_.keeps_connection()) return;
                                took = true;
                            }
                            break;
                    }
                }
                if (took) break;
                // Reached only while the idle deadline has not passed, so this wait ends at the
                // deadline or at the next wake.
                waker_->wait_until(idle_deadline);
            }
        }
    }

    // A wait that no command shortens.
    void pause(std::chrono::milliseconds duration) {
        // Commands and adverts that wake the waker during the pause stay queued; the loop waits
        // again until the deadline.
        Clock::time_point deadline = Clock::now() + duration;
        while (Clock::now() < deadline) waker_->wait_until(deadline);
    }

    bool coin() { return std::uniform_int_distribution<int>(0, 1)(random_) == 1; }
    int pick3() { return std::uniform_int_distribution<int>(0, 2)(random_); }

    Central& central_;
    RadioHost& host_;
    CommandReceiver commands_;
    RadioOptions options_;
    // One waker is handed to every source the task polls, so each wait covers all of them.
    std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
    // Seeded from std::random_device, so the polling order differs between runs.
    std::minstd_rand random_;
};

}  // namespace

void radio_task(Central& central, RadioHost& host, CommandReceiver commands, RadioOptions options) {
    RadioTask(central, host, std::move(commands), options).run();
}

}  // namespace movra::ble
