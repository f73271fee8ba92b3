#pragma once
// The lines of the open source, shared rather than copied: slow work (answers for the page, checks,
// solves, saves) takes the lines under the studio lock as a pointer, and works on them after the
// lock is released. A change made while such a reader holds them applies to a fresh copy, so a
// reader always sees the lines as they were when it took them.

#include <atomic>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "capture/line.hpp"

namespace movra::studio {

class SourceLines {
public:
    using Lines = std::vector<capture::Line>;

    SourceLines() : lines_(std::make_shared<Lines>()) {}
    SourceLines& operator=(Lines lines) {
        lines_ = std::make_shared<Lines>(std::move(lines));
        return *this;
    }

    // The lines as they are now, unchanged for as long as the pointer is held.
    std::shared_ptr<const Lines> share() const { return lines_; }
    operator const Lines&() const { return *lines_; }

    Lines::const_iterator begin() const { return lines_->begin(); }
    Lines::const_iterator end() const { return lines_->end(); }
    const capture::Line* data() const { return lines_->data(); }
    std::size_t size() const { return lines_->size(); }
    bool empty() const { return lines_->empty(); }
    const capture::Line& front() const { return lines_->front(); }
    const capture::Line& back() const { return lines_->back(); }
    const capture::Line& operator[](std::size_t i) const { return (*lines_)[i]; }

    capture::Line& operator[](std::size_t i) { return edit()[i]; }
    capture::Line& front() { return edit().front(); }
    void push_back(capture::Line line) { edit().push_back(std::move(line)); }
    template <typename... A>
    capture::Line& emplace_back(A&&... args) {
        return edit().emplace_back(std::forward<A>(args)...);
    }
    void resize(std::size_t n) { edit().resize(n); }

private:
    // The lines to change: copied first when a reader holds them.
    Lines& edit() {
        if (lines_.use_count() != 1) {
            lines_ = std::make_shared<Lines>(*lines_);
        } else {
            // A reader that let go on another thread is done with them before they change.
            std::atomic_thread_fence(std::memory_order_acquire);
        }
        return *lines_;
    }

    std::shared_ptr<Lines> lines_;
};

}  // namespace movra::studio
