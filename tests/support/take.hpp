#pragma once
// Taking the next item of a radio stream in a test: it waits on the stream's waker, never for a
// fixed time, and gives up at the deadline.

#include <chrono>
#include <memory>

#include "ble/stream.hpp"

namespace movra::test {

enum class Took { Item, Ended, TimedOut };

// Takes the next item of a stream, waiting at most `limit` for it.
template <class T>
Took take(ble::Stream<T>& stream, T& out, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto waker = std::make_shared<ble::Waker>();
    stream.set_waker(waker);
    auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        switch (stream.try_next(out)) {
            case ble::Poll::Item: return Took::Item;
            case ble::Poll::Ended: return Took::Ended;
            case ble::Poll::Empty: break;
        }
        if (!waker->wait_until(deadline)) {
            auto last = stream.try_next(out);
            return last == ble::Poll::Item ? Took::Item : last == ble::Poll::Ended ? Took::Ended : Took::TimedOut;
        }
    }
}

}  // namespace movra::test
