#pragma once
// Push-based streams between threads. A backend (a simulated device, the D-Bus loop) pushes items
// from its own thread; the radio task takes them without blocking and, when none of its sources
// has anything, sleeps on one Waker shared by all of them. Taking only what is ready means an
// abandoned wait never loses an item.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

namespace movra::ble {

// Wakes one waiting thread. A wake that comes while nobody waits is kept until the next wait.
class Waker {
public:
    void wake() {
        {
            std::lock_guard lock(mutex_);
            woken_ = true;
        }
        cond_.notify_all();
    }
    // Waits until woken or the deadline passes; true when woken. Clears the wake.
    bool wait_until(std::chrono::steady_clock::time_point deadline) {
        std::unique_lock lock(mutex_);
        bool woken = cond_.wait_until(lock, deadline, [&] { return woken_; });
        woken_ = false;
        return woken;
    }
    void wait() {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [&] { return woken_; });
        woken_ = false;
    }

private:
    std::mutex mutex_;
    std::condition_variable cond_;
    bool woken_ = false;
};

enum class Poll { Item, Empty, Ended };

// An unbounded stream of T: any thread pushes, one consumer takes. It ends when the producer says
// so; a consumer that closes it stops listening, and later pushes are dropped.
template <class T>
class Stream {
public:
    // Producer side.
    void push(T item) {
        std::shared_ptr<Waker> waker;
        {
            std::lock_guard lock(mutex_);
            if (ended_ || closed_) return;
            items_.push_back(std::move(item));
            waker = waker_;
        }
        cond_.notify_all();
        if (waker) waker->wake();
    }
    void end() {
        std::shared_ptr<Waker> waker;
        {
            std::lock_guard lock(mutex_);
            if (ended_) return;
            ended_ = true;
            waker = waker_;
        }
        cond_.notify_all();
        if (waker) waker->wake();
    }
    bool closed() const {
        std::lock_guard lock(mutex_);
        return closed_;
    }

    // Consumer side.
    void set_waker(std::shared_ptr<Waker> waker) {
        std::lock_guard lock(mutex_);
        waker_ = std::move(waker);
        if (waker_ && (!items_.empty() || ended_)) waker_->wake();
    }
    // Takes the next item when one is queued; Ended once the queue is drained after end().
    Poll try_next(T& out) {
        std::lock_guard lock(mutex_);
        if (!items_.empty()) {
            out = std::move(items_.front());
            items_.pop_front();
            return Poll::Item;
        }
        return ended_ || closed_ ? Poll::Ended : Poll::Empty;
    }
    // Blocks until an item comes (or the stream ends: nothing).
    std::optional<T> next() {
        std::unique_lock lock(mutex_);
        cond_.wait(lock, [&] { return !items_.empty() || ended_ || closed_; });
        if (items_.empty()) return std::nullopt;
        T item = std::move(items_.front());
        items_.pop_front();
        return item;
    }
    // The consumer stops listening: what is queued is dropped, later pushes too.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        items_.clear();
        waker_.reset();
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable cond_;
    std::deque<T> items_;
    std::shared_ptr<Waker> waker_;
    bool ended_ = false;
    bool closed_ = false;
};

}  // namespace movra::ble
