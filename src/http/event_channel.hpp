#pragma once
// The studio's broadcast channel of event texts: a ring of at most 1024 texts and 64 MiB. Each text
// is made once and shared by every receiver (and every stream writing it). A receiver starts at
// the channel's end, reads in order, and when it falls behind the oldest text still held it skips
// silently to that one. A text published while nobody listens is dropped.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace movra::http {

inline constexpr std::size_t EVENT_SLOTS = 1024;
// The ring drops its oldest texts while it holds more bytes than this (the newest is always kept).
inline constexpr std::size_t EVENT_BYTES = 64 * 1024 * 1024;

// One published text, shared.
using EventText = std::shared_ptr<const std::string>;

class EventChannel;

class EventReceiver {
public:
    enum class Poll { Item, Empty, Closed };

    EventReceiver(EventReceiver&&) = delete;
    EventReceiver& operator=(EventReceiver&&) = delete;
    ~EventReceiver();

    // Item: `out` holds the next text. Empty: nothing new yet. Closed: the channel was closed.
    Poll try_next(EventText& out);
    // As above, with a copy of the text.
    Poll try_next(std::string& out);
    // Called (from the publishing thread, no lock held) after each publish and at close.
    void set_notify(std::function<void()> notify);

private:
    friend class EventChannel;
    struct State;
    EventReceiver(std::shared_ptr<State> state, std::uint64_t start, std::uint64_t id);
    std::shared_ptr<State> state_;
    std::uint64_t next_;
    std::uint64_t id_;
};

class EventChannel {
public:
    EventChannel();
    // Stores the text for every receiver and wakes them; dropped when there is none.
    void publish(std::string text);
    std::unique_ptr<EventReceiver> subscribe();
    std::size_t receiver_count() const;
    // The texts and bytes the ring holds now.
    std::size_t held_texts() const;
    std::size_t held_bytes() const;
    // Ends every receiver (and any later one) at shutdown.
    void close();

private:
    std::shared_ptr<EventReceiver::State> state_;
};

}  // namespace movra::http
