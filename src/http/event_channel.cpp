#include "http/event_channel.hpp"

#include <utility>

namespace movra::http {

struct EventReceiver::State {
    mutable std::mutex mutex;
    std::vector<std::string> slots = std::vector<std::string>(EVENT_SLOTS);
    std::uint64_t end = 0;  // sequence number of the next text
    bool closed = false;
    std::uint64_t next_id = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> receivers;
};

EventReceiver::EventReceiver(std::shared_ptr<State> state, std::uint64_t start, std::uint64_t id)
    : state_(std::move(state)), next_(start), id_(id) {}

EventReceiver::~EventReceiver() {
    std::lock_guard lock(state_->mutex);
    auto& list = state_->receivers;
    for (auto it = list.begin(); it != list.end(); ++it) {
        if (it->first == id_) {
            list.erase(it);
            break;
        }
    }
}

EventReceiver::Poll EventReceiver::try_next(std::string& out) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return Poll::Closed;
    if (state_->end > EVENT_SLOTS && next_ < state_->end - EVENT_SLOTS) next_ = state_->end - EVENT_SLOTS;
    if (next_ >= state_->end) return Poll::Empty;
    out = state_->slots[next_ % EVENT_SLOTS];
    ++next_;
    return Poll::Item;
}

void EventReceiver::set_notify(std::function<void()> notify) {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, callback] : state_->receivers) {
        if (id == id_) callback = std::move(notify);
    }
}

EventChannel::EventChannel() : state_(std::make_shared<EventReceiver::State>()) {}

void EventChannel::publish(std::string text) {
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed || state_->receivers.empty()) return;
        state_->slots[state_->end % EVENT_SLOTS] = std::move(text);
        ++state_->end;
        for (auto& [id, callback] : state_->receivers) {
            if (callback) wake.push_back(callback);
        }
    }
    for (auto& callback : wake) callback();
}

std::unique_ptr<EventReceiver> EventChannel::subscribe() {
    std::lock_guard lock(state_->mutex);
    std::uint64_t id = state_->next_id++;
    state_->receivers.emplace_back(id, nullptr);
    return std::unique_ptr<EventReceiver>(new EventReceiver(state_, state_->end, id));
}

std::size_t EventChannel::receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers.size();
}

void EventChannel::close() {
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(state_->mutex);
        state_->closed = true;
        for (auto& [id, callback] : state_->receivers) {
            if (callback) wake.push_back(callback);
        }
    }
    for (auto& callback : wake) callback();
}

}  // namespace movra::http
