#pragma once
// The lines of the open source, shared rather than copied: slow work (answers for the page, checks,
// solves, saves) takes the lines under the studio lock as a view held alive by a pointer, and works
// on them after the lock is released; a reader always sees the lines as they were when it took them.
//
// A line appended while a reader holds the lines goes after the last one the reader sees, in the
// room the storage already has, so no line is copied; only when the storage is full (or a line is
// changed or cut) does the change apply to a fresh copy. Copies of a long recording under the lock
// then come once each time it doubles, not once for every reader, as the page's reads every second
// would otherwise make them.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "capture/line.hpp"

namespace movra::studio {

class SharedLines;

// Which lines a reader took, known without keeping them alive: a later reader's lines are the same
// when they are of the same storage, still alive and changed in no line since, and as many.
class LinesVersion {
public:
    LinesVersion() = default;
    explicit LinesVersion(const SharedLines& lines);
    bool of(const SharedLines& lines) const;
    // Whether anyone (the source, a reader) still holds the storage of these lines.
    bool alive() const { return !storage_.expired(); }

private:
    std::weak_ptr<const std::vector<capture::Line>> storage_;
    std::uint64_t changes_ = 0;
    std::size_t size_ = 0;
};

// A reader's lines: the first `size()` lines of a storage it keeps alive.
class SharedLines {
public:
    // `changes`: how many times the storage's lines had been changed in place when they were taken.
    SharedLines(std::shared_ptr<const std::vector<capture::Line>> storage, std::size_t size, std::uint64_t changes)
        : storage_(std::move(storage)), lines_(storage_->data(), size), changes_(changes) {}

    // A range too (begin, end, data, size): it is taken wherever a span of lines is.
    std::span<const capture::Line> lines() const { return lines_; }
    const capture::Line* begin() const { return lines_.data(); }
    const capture::Line* end() const { return lines_.data() + lines_.size(); }
    const capture::Line* data() const { return lines_.data(); }
    std::size_t size() const { return lines_.size(); }
    bool empty() const { return lines_.empty(); }
    const capture::Line& front() const { return lines_.front(); }
    const capture::Line& back() const { return lines_.back(); }
    const capture::Line& operator[](std::size_t i) const { return lines_[i]; }

private:
    friend class LinesVersion;
    std::shared_ptr<const std::vector<capture::Line>> storage_;
    std::span<const capture::Line> lines_;
    std::uint64_t changes_;
};

inline LinesVersion::LinesVersion(const SharedLines& lines)
    : storage_(lines.storage_), changes_(lines.changes_), size_(lines.size()) {}

inline bool LinesVersion::of(const SharedLines& lines) const {
    // While the storage lives no other can take its place, so its address tells it.
    const auto storage = storage_.lock();
    return storage && storage == lines.storage_ && changes_ == lines.changes_ && size_ == lines.size();
}

class SourceLines {
public:
    using Lines = std::vector<capture::Line>;

    SourceLines() : lines_(std::make_shared<Lines>()) {}
    // Room is made for as many lines again, so that the lines a recording or a note adds while
    // readers hold these go in without a copy. The room costs address space, not memory, until
    // lines fill it.
    SourceLines& operator=(Lines lines) {
        lines.reserve(std::max<std::size_t>(2 * lines.size(), MIN_ROOM));
        lines_ = std::make_shared<Lines>(std::move(lines));
        ++changes_;
        return *this;
    }

    // The lines as they are now, unchanged for as long as the view is held.
    std::shared_ptr<const SharedLines> share() const {
        return std::make_shared<const SharedLines>(lines_, lines_->size(), changes_);
    }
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
    void push_back(capture::Line line) { room_for_one().push_back(std::move(line)); }
    template <typename... A>
    capture::Line& emplace_back(A&&... args) {
        return room_for_one().emplace_back(std::forward<A>(args)...);
    }
    // Keeps the first `n` lines (n at most size()).
    void resize(std::size_t n) {
        ++changes_;
        if (held())
            lines_ = std::make_shared<Lines>(lines_->begin(), lines_->begin() + static_cast<std::ptrdiff_t>(n));
        else
            lines_->resize(n);
    }

private:
    static constexpr std::size_t MIN_ROOM = 1024;

    // Whether a reader holds the storage. A reader that let go on another thread is done with it
    // before it changes.
    bool held() const {
        if (lines_.use_count() != 1) return true;
        std::atomic_thread_fence(std::memory_order_acquire);
        return false;
    }
    // The lines to change in place: copied first when a reader holds them.
    Lines& edit() {
        ++changes_;
        if (held()) lines_ = std::make_shared<Lines>(*lines_);
        return *lines_;
    }
    // The lines to append one to: readers see only the lines before it, so the storage is copied
    // only when it has no room left and a reader holds it (into twice the room).
    Lines& room_for_one() {
        if (lines_->size() == lines_->capacity() && held()) {
            auto bigger = std::make_shared<Lines>();
            bigger->reserve(std::max<std::size_t>(2 * lines_->size(), MIN_ROOM));
            bigger->assign(lines_->begin(), lines_->end());
            lines_ = std::move(bigger);
        }
        return *lines_;
    }

    std::shared_ptr<Lines> lines_;
    // Counts every change in place (and every new storage): appends change no line a reader sees.
    std::uint64_t changes_ = 0;
};

}  // namespace movra::studio
