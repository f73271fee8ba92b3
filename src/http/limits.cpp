/*
 * Shared counters behind one mutex for every connection of a server: open connections with their
 * idle and body-wait stamps, event streams, body bytes and answer bytes. Each take_ call either
 * reserves room or refuses with nothing taken, and each give_ call returns what a take reserved.
 * BodyHold and AnswerHold track what one request or one answer holds and give it all back on
 * release or destruction.
 */
#include "http/limits.hpp"

#include <algorithm>
#include <utility>

namespace movra::http {

Limits::Limits(std::size_t max_connections, std::size_t max_streams, std::size_t body_budget, std::size_t answer_budget)
    : max_connections_(max_connections == 0 ? 1 : max_connections),
      max_streams_(max_streams),
      body_budget_(body_budget),
      answer_budget_(answer_budget) {}

std::optional<Limits::Added> Limits::add(const std::shared_ptr<Connection>& conn) {
    std::lock_guard lock(mutex_);
    Added added;
    // Evicted entries stay in the map until removed but no longer count, so the cap applies to the
    // rest.
    if (conns_.size() - closing_ >= max_connections_) {
        // The one idle the longest, else the one waiting the longest for its body.
        auto oldest = conns_.end();
        auto since = [](const Entry& entry) {
            // Idle connections rank before body waiters, and a smaller stamp is older: stamps idle
            // 5 and body 3 give (0,5) and (1,3), so the idle one is chosen.
            return entry.idle_since != 0 ? std::pair(0, entry.idle_since) : std::pair(1, entry.body_since);
        };
        for (auto it = conns_.begin(); it != conns_.end(); ++it) {
            const Entry& entry = it->second;
            // Busy connections, with both stamps 0, and already evicted ones are skipped; if none
            // remains the new connection is refused.
            if (entry.evicted || (entry.idle_since == 0 && entry.body_since == 0)) continue;
            if (oldest == conns_.end() || since(entry) < since(oldest->second)) oldest = it;
        }
        if (oldest == conns_.end()) return std::nullopt;
        oldest->second.evicted = true;
        ++closing_;
        // The new one is counted at once while the evicted one closes; evict is empty if that
        // connection object is already gone.
        added.evict = oldest->second.conn.lock();
    }
    added.id = next_conn_++;
    // The new entry is stamped idle from its accept, so it can itself be chosen before its first
    // head arrives.
    conns_.emplace(added.id, Entry{conn, ++idle_clock_, 0, false});
    return added;
}

void Limits::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
    // Removing an evicted entry also drops it from closing_, keeping size minus closing_ the count
    // of live ones.
    if (it->second.evicted) --closing_;
    conns_.erase(it);
}

void Limits::set_idle(std::uint64_t id, bool idle) {
    std::lock_guard lock(mutex_);
    auto it = conns_.find(id);
    if (it != conns_.end()) it->second.idle_since = idle ? ++idle_clock_ : 0;
}

void Limits::set_body_wait(std::uint64_t id, bool waiting) {
    std::lock_guard lock(mutex_);
    auto it = conns_.find(id);
    if (it != conns_.end()) it->second.body_since = waiting ? ++idle_clock_ : 0;
}

std::vector<std::shared_ptr<Connection>> Limits::connections() {
    std::lock_guard lock(mutex_);
    std::vector<std::shared_ptr<Connection>> out;
    out.reserve(conns_.size());
    for (auto& [id, entry] : conns_) {
        if (auto conn = entry.conn.lock()) out.push_back(std::move(conn));
    }
    return out;
}

bool Limits::take_stream() {
    std::lock_guard lock(mutex_);
    if (streams_ >= max_streams_) return false;
    ++streams_;
    return true;
}

void Limits::give_stream() {
    std::lock_guard lock(mutex_);
    --streams_;
}

bool Limits::take_body(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    if (bytes > body_budget_ - bodies_) return false;
    bodies_ += bytes;
    return true;
}

void Limits::give_body(std::size_t bytes) {
    std::lock_guard lock(mutex_);
    bodies_ -= bytes;
}

bool Limits::take_answer(std::size_t own, const std::vector<KeptAlive>& kept, std::size_t already) {
    std::lock_guard lock(mutex_);
    // What these add: the own bytes, each thing not kept yet, and the growth of one kept with fewer.
    // A thing given twice counts at the most it is given, at its first mention (an answer keeps a
    // few things: a pass over them beats a map built for each answer).
    std::size_t bytes = own;
    for (auto k = kept.begin(); k != kept.end(); ++k) {
        if (!k->thing) continue;
        const auto same = [&](const KeptAlive& other) { return other.thing.get() == k->thing.get(); };
        // Only a thing's first mention is charged, at the largest bytes any mention gives it: own
        // 100 and kept [A:50, B:30, A:80], with B already charged 30, add 100 + 80 + 0 = 180.
        if (std::any_of(kept.begin(), k, same)) continue;
        std::size_t size = 0;
        for (auto later = k; later != kept.end(); ++later)
            if (same(*later)) size = std::max(size, later->bytes);
        auto it = kept_.find(k->thing.get());
        const std::size_t charged = it == kept_.end() ? 0 : it->second.bytes;
        if (size > charged) bytes += size - charged;
    }
    // Alone means no more is charged in all than this answer says it already holds; then the
    // budget is not checked.
    const bool alone = answers_ <= already;
    if (!alone && bytes > answer_budget_ - std::min(answers_, answer_budget_)) return false;
    answers_ += bytes;
    for (const KeptAlive& k : kept) {
        if (!k.thing) continue;
        InFlight& flight = kept_[k.thing.get()];
        // Each mention, repeats included, adds one to the thing's count; give_answer takes one off
        // per mention and frees the bytes only when the count reaches 0.
        ++flight.answers;
        flight.bytes = std::max(flight.bytes, k.bytes);
    }
    return true;
}

void Limits::give_answer(std::size_t own, const std::vector<KeptAlive>& kept) {
    std::lock_guard lock(mutex_);
    answers_ -= own;
    for (const KeptAlive& k : kept) {
        auto it = kept_.find(k.thing.get());
        if (!k.thing || it == kept_.end() || --it->second.answers != 0) continue;
        answers_ -= it->second.bytes;
        kept_.erase(it);
    }
}

std::size_t Limits::answer_bytes() {
    std::lock_guard lock(mutex_);
    return answers_;
}

bool AnswerHold::take(std::size_t own, const std::vector<KeptAlive>& kept) {
    std::size_t bytes = own;
    // The sum counts every kept entry in full, without the sharing discount take_answer applies.
    for (const KeptAlive& k : kept) bytes += k.bytes;
    if (!limits_.take_answer(own, kept, bytes_)) return false;
    own_ += own;
    bytes_ += bytes;
    kept_.reserve(kept_.size() + kept.size());
    for (const KeptAlive& k : kept) {
        if (k.thing) kept_.push_back(k);
    }
    return true;
}

void AnswerHold::release() {
    if (own_ == 0 && kept_.empty()) return;
    limits_.give_answer(own_, kept_);
    own_ = 0;
    bytes_ = 0;
    kept_.clear();
}

bool BodyHold::grow_to(std::size_t bytes) {
    // Only the difference is taken: with 1000 held, grow_to(1500) takes 500 more, and a smaller
    // size returns true with nothing taken.
    if (bytes <= held_) return true;
    if (!limits_.take_body(bytes - held_)) return false;
    held_ = bytes;
    return true;
}

void BodyHold::release() {
    if (held_ != 0) limits_.give_body(held_);
    held_ = 0;
}

}  // namespace movra::http
