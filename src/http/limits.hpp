#pragma once
// The server's bounds over every connection at once: how many are open (and which one to close to
// make room), how many are event streams, how many bytes of request bodies are held and how many
// bytes of answers are being written. Free of Asio: a connection is only named here.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "http/message.hpp"

namespace movra::http {

struct Connection;

class Limits {
public:
    Limits(std::size_t max_connections, std::size_t max_streams, std::size_t body_budget, std::size_t answer_budget);

    struct Added {
        std::uint64_t id = 0;
        // The connection chosen to close to make room, if any: the caller closes it on its strand.
        std::shared_ptr<Connection> evict;
    };
    // Counts a new connection in, idle from now on, choosing the one idle the longest (else the
    // one waiting the longest for its body) to close when the cap is reached; none when every
    // open connection is busy.
    std::optional<Added> add(const std::shared_ptr<Connection>& conn);
    void remove(std::uint64_t id);
    // A connection becomes idle (true: its answer is made) or busy (false: a head came).
    void set_idle(std::uint64_t id, bool idle);
    // A connection waits for the rest of a body (true) or has it, or gave up (false).
    void set_body_wait(std::uint64_t id, bool waiting);
    // Every open connection, for the stop.
    std::vector<std::shared_ptr<Connection>> connections();

    // Takes room for one more event stream; false when there is none.
    bool take_stream();
    void give_stream();

    // Takes `bytes` more of the budget for bodies; false (and nothing taken) when it has no room.
    bool take_body(std::size_t bytes);
    void give_body(std::size_t bytes);

    // Takes room for an answer being written: `own` bytes of its own, and each thing it keeps
    // that no other answer in flight keeps (one copy is one copy, however many clients it goes
    // to; a thing given again with more bytes is charged the difference). False (and nothing
    // taken) when the budget has no room for them, unless the answer taking them is alone in
    // flight (`already` is what it holds so far): what one answer holds is built already, or is
    // the service's own, and refusing it frees nothing.
    bool take_answer(std::size_t own, const std::vector<KeptAlive>& kept, std::size_t already);
    void give_answer(std::size_t own, const std::vector<KeptAlive>& kept);
    // The bytes charged to answers in flight.
    std::size_t answer_bytes();

private:
    // One open connection. `idle_since` orders the idle connections (from their accept, or from
    // their last answer on, until a head has come) by when they became idle; `body_since` those
    // waiting for the rest of a body; both 0 otherwise (handled, answered, or an event stream).
    // An evicted one is closing and no longer counts.
    struct Entry {
        std::weak_ptr<Connection> conn;
        std::uint64_t idle_since = 0;
        std::uint64_t body_since = 0;
        bool evicted = false;
    };

    const std::size_t max_connections_;
    const std::size_t max_streams_;
    const std::size_t body_budget_;
    const std::size_t answer_budget_;
    std::mutex mutex_;
    std::map<std::uint64_t, Entry> conns_;
    std::uint64_t next_conn_ = 0;
    std::uint64_t idle_clock_ = 0;
    std::size_t closing_ = 0;  // the evicted entries
    std::size_t streams_ = 0;  // the event streams being served
    std::size_t bodies_ = 0;   // the bytes of the bodies held
    std::size_t answers_ = 0;  // the bytes of the answers in flight
    struct InFlight {
        std::size_t answers = 0;  // that keep this thing
        std::size_t bytes = 0;
    };
    std::map<const void*, InFlight> kept_;
};

// The part of the budget for bodies that one request holds, given back when it ends.
class BodyHold {
public:
    explicit BodyHold(Limits& limits) : limits_(limits) {}
    ~BodyHold() { release(); }
    BodyHold(const BodyHold&) = delete;
    BodyHold& operator=(const BodyHold&) = delete;

    // Holds `bytes` in all; false when the budget has no room for them.
    bool grow_to(std::size_t bytes);
    void release();

private:
    Limits& limits_;
    std::size_t held_ = 0;
};

// The part of the budget for answers that one answer holds from its handler on until it is
// written: what the handler asked room for, then the answer's own text and its shared texts. It
// keeps each thing it was given alive, so that no other thing takes its address meanwhile.
class AnswerHold final : public AnswerRoom {
public:
    explicit AnswerHold(Limits& limits) : limits_(limits) {}
    ~AnswerHold() { release(); }
    AnswerHold(const AnswerHold&) = delete;
    AnswerHold& operator=(const AnswerHold&) = delete;

    bool keep(const std::vector<KeptAlive>& kept) override { return take(0, kept); }
    // Adds to what it holds; false (and nothing added) when the budget has no room.
    bool take(std::size_t own, const std::vector<KeptAlive>& kept);
    void release();

private:
    Limits& limits_;
    std::size_t own_ = 0;
    std::size_t bytes_ = 0;  // all it is charged, as far as it knows
    std::vector<KeptAlive> kept_;
};

// Room for one event stream, given back when it ends.
class StreamHold {
public:
    explicit StreamHold(Limits& limits) : limits_(limits) {}
    ~StreamHold() { limits_.give_stream(); }
    StreamHold(const StreamHold&) = delete;
    StreamHold& operator=(const StreamHold&) = delete;

private:
    Limits& limits_;
};

}  // namespace movra::http
