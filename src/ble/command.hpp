#pragma once
// Radio commands: what the service's handlers and ticks ask of the radio task. One unbounded
// channel, many senders, one receiver; sending never waits.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "ble/stream.hpp"

namespace movra::ble {

struct ConnectCommand {
    std::string device_id;
    friend bool operator==(const ConnectCommand&, const ConnectCommand&) = default;
};
struct WriteCommand {
    std::string chr;
    std::vector<std::uint8_t> data;
    bool with_response = false;
    friend bool operator==(const WriteCommand&, const WriteCommand&) = default;
};
struct DisconnectCommand {
    friend bool operator==(const DisconnectCommand&, const DisconnectCommand&) = default;
};
using RadioCommand = std::variant<ConnectCommand, WriteCommand, DisconnectCommand>;

namespace detail {
struct CommandQueue {
    std::mutex mutex;
    std::deque<RadioCommand> items;
    std::shared_ptr<Waker> waker;
    std::size_t senders = 0;
    bool receiver_gone = false;
};
}  // namespace detail

// A sending end; copies are further senders. The channel closes when the last one is gone.
class CommandSender {
public:
    CommandSender() = default;
    explicit CommandSender(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {
        if (queue_) {
            std::lock_guard lock(queue_->mutex);
            ++queue_->senders;
        }
    }
    CommandSender(const CommandSender& other) : CommandSender(other.queue_) {}
    CommandSender(CommandSender&& other) noexcept : queue_(std::move(other.queue_)) {}
    CommandSender& operator=(CommandSender other) noexcept {
        std::swap(queue_, other.queue_);
        return *this;
    }
    ~CommandSender() { release(); }

    // Queues the command; dropped silently once the receiver is gone.
    void send(RadioCommand command) const {
        if (!queue_) return;
        std::shared_ptr<Waker> waker;
        {
            std::lock_guard lock(queue_->mutex);
            if (queue_->receiver_gone) return;
            queue_->items.push_back(std::move(command));
            waker = queue_->waker;
        }
        if (waker) waker->wake();
    }

private:
    void release() {
        if (!queue_) return;
        std::shared_ptr<Waker> waker;
        {
            std::lock_guard lock(queue_->mutex);
            if (--queue_->senders == 0) waker = queue_->waker;
        }
        if (waker) waker->wake();
        queue_.reset();
    }
    std::shared_ptr<detail::CommandQueue> queue_;
};

// The one receiving end (the radio task's).
class CommandReceiver {
public:
    explicit CommandReceiver(std::shared_ptr<detail::CommandQueue> queue) : queue_(std::move(queue)) {}
    CommandReceiver(CommandReceiver&&) noexcept = default;
    CommandReceiver& operator=(CommandReceiver&&) noexcept = default;
    CommandReceiver(const CommandReceiver&) = delete;
    CommandReceiver& operator=(const CommandReceiver&) = delete;
    ~CommandReceiver() {
        if (!queue_) return;
        std::lock_guard lock(queue_->mutex);
        queue_->receiver_gone = true;
        queue_->items.clear();
    }

    void set_waker(std::shared_ptr<Waker> waker) {
        std::lock_guard lock(queue_->mutex);
        queue_->waker = std::move(waker);
        if (queue_->waker && (!queue_->items.empty() || queue_->senders == 0)) queue_->waker->wake();
    }
    // True once every sender is gone (commands may still be queued).
    bool senders_gone() const {
        std::lock_guard lock(queue_->mutex);
        return queue_->senders == 0;
    }
    // Item: a command was taken. Empty: none queued. Ended: none queued and every sender is gone.
    Poll try_receive(RadioCommand& out) {
        std::lock_guard lock(queue_->mutex);
        if (!queue_->items.empty()) {
            out = std::move(queue_->items.front());
            queue_->items.pop_front();
            return Poll::Item;
        }
        return queue_->senders == 0 ? Poll::Ended : Poll::Empty;
    }

private:
    std::shared_ptr<detail::CommandQueue> queue_;
};

inline std::pair<CommandSender, CommandReceiver> command_channel() {
    auto queue = std::make_shared<detail::CommandQueue>();
    return {CommandSender(queue), CommandReceiver(queue)};
}

}  // namespace movra::ble
