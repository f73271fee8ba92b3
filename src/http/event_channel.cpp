/*
 * Keeps one shared State, guarded by a single mutex, that the channel and every receiver it hands
 * out point to. The texts form a window of sequence numbers ending at `end`, so a receiver keeps
 * only its next number and finds its text by offset. Each receiver registers a callback slot under
 * its id at subscribe and removes it in its destructor. Publish and close copy those callbacks
 * under the lock and call them after releasing it.
 */
#include "http/event_channel.hpp"

#include <deque>
#include <utility>

namespace movra::http {

struct EventReceiver::State {
    mutable std::mutex mutex;
    std::deque<EventText> texts;  // the newest last
    std::size_t bytes = 0;        // of the texts held
    std::uint64_t end = 0;        // sequence number of the next text
    bool closed = false;
    std::uint64_t next_id = 0;
    std::vector<std::pair<std::uint64_t, std::function<void()>>> receivers;
};

EventReceiver::EventReceiver(std::shared_ptr<State> state, std::uint64_t start, std::uint64_t id)
    : state_(std::move(state)), next_(start), id_(id) {}

// Removes this receiver's callback slot, so later publishes neither call it nor count it as a
// listener.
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

// Closed is reported first, even while held texts remain unread.
EventReceiver::Poll EventReceiver::try_next(EventText& out) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return Poll::Closed;
    // Example: end 10 with 3 texts held gives oldest 7; a receiver at 5 jumps to 7 and reads
    // texts[0].
    const std::uint64_t oldest = state_->end - state_->texts.size();
    if (next_ < oldest) next_ = oldest;
    if (next_ >= state_->end) return Poll::Empty;
    out = state_->texts[next_ - oldest];
    ++next_;
    return Poll::Item;
}

EventReceiver::Poll EventReceiver::try_next(std::string& out) {
    EventText text;
    Poll poll = try_next(text);
    if (poll == Poll::Item) out = *text;
    return poll;
}

void EventReceiver::set_notify(std::function<void()> notify) {
    std::lock_guard lock(state_->mutex);
    for (auto& [id, callback] : state_->receivers) {
        // Only this receiver's id is matched.
        if (id == id_) callback = std::move(notify);
    }
}

EventChannel::EventChannel() : state_(std::make_shared<EventReceiver::State>()) {}

void EventChannel::publish(std::string text) {
    std::vector<std::function<void()>> wake;
    {
        std::lock_guard lock(state_->mutex);
        // Nothing is stored and `end` does not move when no receiver exists.
        if (state_->closed || state_->receivers.empty()) return;
        EventReceiver::State& s = *state_;
        s.bytes += text.size();
        s.texts.push_back(std::make_shared<const std::string>(std::move(text)));
        ++s.end;
        // The size check above 1 keeps the newest text even when it alone exceeds EVENT_BYTES.
        while (s.texts.size() > EVENT_SLOTS || (s.bytes > EVENT_BYTES && s.texts.size() > 1)) {
            s.bytes -= s.texts.front()->size();
            s.texts.pop_front();
        }
        for (auto& [id, callback] : state_->receivers) {
            if (callback) wake.push_back(callback);
        }
    }
    // Called with no lock held, so a callback may call try_next or set_notify without blocking on
    // this non-recursive mutex.
    for (auto& callback : wake) callback();
}

std::unique_ptr<EventReceiver> EventChannel::subscribe() {
    std::lock_guard lock(state_->mutex);
    std::uint64_t id = state_->next_id++;
    state_->receivers.emplace_back(id, nullptr);
    // Starting at `end`, a new receiver sees only texts published after it subscribed.
    return std::unique_ptr<EventReceiver>(new EventReceiver(state_, state_->end, id));
}

std::size_t EventChannel::receiver_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->receivers.size();
}

std::size_t EventChannel::held_texts() const {
    std::lock_guard lock(state_->mutex);
    return state_->texts.size();
}

std::size_t EventChannel::held_bytes() const {
    std::lock_guard lock(state_->mutex);
    return state_->bytes;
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
