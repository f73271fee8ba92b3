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
    if (conns_.size() - closing_ >= max_connections_) {
        // The one idle the longest, else the one waiting the longest for its body.
        auto oldest = conns_.end();
        auto since = [](const Entry& entry) {
            return entry.idle_since != 0 ? std::pair(0, entry.idle_since) : std::pair(1, entry.body_since);
        };
        for (auto it = conns_.begin(); it != conns_.end(); ++it) {
            const Entry& entry = it->second;
            if (entry.evicted || (entry.idle_since == 0 && entry.body_since == 0)) continue;
            if (oldest == conns_.end() || since(entry) < since(oldest->second)) oldest = it;
        }
        if (oldest == conns_.end()) return std::nullopt;
        oldest->second.evicted = true;
        ++closing_;
        added.evict = oldest->second.conn.lock();
    }
    added.id = next_conn_++;
    conns_.emplace(added.id, Entry{conn, ++idle_clock_, 0, false});
    return added;
}

void Limits::remove(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    auto it = conns_.find(id);
    if (it == conns_.end()) return;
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

bool Limits::take_answer(std::size_t own, const Shared& shared) {
    std::lock_guard lock(mutex_);
    std::size_t bytes = own;
    std::vector<const std::string*> fresh;
    for (const auto& piece : shared) {
        if (!piece || shared_.contains(piece.get())) continue;
        if (std::find(fresh.begin(), fresh.end(), piece.get()) != fresh.end()) continue;
        fresh.push_back(piece.get());
        bytes += piece->size();
    }
    if (bytes > answer_budget_ - answers_) return false;
    answers_ += bytes;
    for (const auto& piece : shared) {
        if (!piece) continue;
        InFlight& flight = shared_[piece.get()];
        if (flight.answers++ == 0) flight.bytes = piece->size();
    }
    return true;
}

void Limits::give_answer(std::size_t own, const std::vector<const std::string*>& shared) {
    std::lock_guard lock(mutex_);
    answers_ -= own;
    for (const std::string* piece : shared) {
        auto it = shared_.find(piece);
        if (it == shared_.end() || --it->second.answers != 0) continue;
        answers_ -= it->second.bytes;
        shared_.erase(it);
    }
}

bool AnswerHold::take(std::size_t own, const Limits::Shared& shared) {
    release();
    if (!limits_.take_answer(own, shared)) return false;
    held_ = true;
    own_ = own;
    for (const auto& piece : shared) {
        if (piece) shared_.push_back(piece.get());
    }
    return true;
}

void AnswerHold::release() {
    if (!held_) return;
    limits_.give_answer(own_, shared_);
    held_ = false;
    shared_.clear();
}

bool BodyHold::grow_to(std::size_t bytes) {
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
