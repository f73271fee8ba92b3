#pragma once
// The values events of one capture replay, held compactly for the checks that follow it: each
// source id and field key once, each run of events with the same source, staleness and keys one
// shape, and per event only its time and its numbers, each in a list of its own (its shape, and
// where its numbers begin, are kept once for every few events). A replay of ten hours of
// notifications makes hundreds of thousands of events; this way they take much less memory than
// the lines they were decoded from. Times and numbers are kept narrow (16-bit steps from the first
// time of every few events, 16-bit whole numbers, then floats) while every one of them fits
// exactly (numbers of fields read from a few bytes mostly do), wider from the first that does not:
// either way each reads back as given.

#include <sys/mman.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <type_traits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/decode.hpp"
#include "core/field_key.hpp"
#include "core/shared_text.hpp"
#include "json/value.hpp"
#include "registry/capture_check.hpp"

namespace movra::registry {

// Large lists in pages of their own, mapped when made and unmapped when freed: a replay's values
// are given back to the system once it ends, whichever thread ran it (memory freed through
// malloc stays with that thread's arena), and room reserved ahead costs nothing until used.
// Small lists come from the heap as usual; from 64 KiB on, a list served by the heap would stay
// resident in it after the replay (the heap maps only larger blocks, more so once some are freed).
template <typename T>
struct PagesAllocator {
    using value_type = T;
    static constexpr std::size_t SMALL = 64 * 1024;

    PagesAllocator() = default;
    template <typename U>
    PagesAllocator(const PagesAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > std::numeric_limits<std::size_t>::max() / sizeof(T)) throw std::bad_array_new_length();
        if (n * sizeof(T) < SMALL) return std::allocator<T>().allocate(n);
        void* p = ::mmap(nullptr, n * sizeof(T), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return static_cast<T*>(p);
    }
    void deallocate(T* p, std::size_t n) noexcept {
        if (n * sizeof(T) < SMALL)
            std::allocator<T>().deallocate(p, n);
        else
            ::munmap(p, n * sizeof(T));
    }
    template <typename U>
    bool operator==(const PagesAllocator<U>&) const noexcept {
        return true;
    }
};

template <typename T>
using PagedVector = std::vector<T, PagesAllocator<T>>;

// The bytes a list's values take: its own measure where it has one, else its length times the
// size of one.
template <typename List>
std::size_t bytes_of(const List& list) {
    if constexpr (requires { list.bytes(); })
        return list.bytes();
    else
        return list.size() * sizeof(typename List::value_type);
}

// A list of Wide values kept as Narrow ones while each converts exactly, all as Wide from the
// first that does not (in a WideList: a plain list, or one narrow while exact in turn).
template <typename Narrow, typename Wide, typename WideList = PagedVector<Wide>>
class NarrowWhileExact {
public:
    void reserve(std::size_t n) { widened_ ? wide_.reserve(n) : narrow_.reserve(n); }
    std::size_t size() const { return widened_ ? wide_.size() : narrow_.size(); }
    Wide operator[](std::size_t i) const { return widened_ ? wide_[i] : static_cast<Wide>(narrow_[i]); }
    // The bytes its values take.
    std::size_t bytes() const { return widened_ ? bytes_of(wide_) : narrow_.size() * sizeof(Narrow); }

    void push_back(Wide x) {
        if (!widened_) {
            if (fits(x)) {
                narrow_.push_back(static_cast<Narrow>(x));
                return;
            }
            wide_.reserve(std::max(narrow_.capacity(), narrow_.size() + 1));
            for (Narrow v : narrow_) wide_.push_back(static_cast<Wide>(v));
            PagedVector<Narrow>().swap(narrow_);
            widened_ = true;
        }
        wide_.push_back(x);
    }

private:
    static bool fits(Wide x) {
        if constexpr (std::is_floating_point_v<Narrow>) {
            // Only a number within the narrow range is converted; anything else cannot fit.
            return std::abs(x) <= static_cast<Wide>(std::numeric_limits<Narrow>::max()) &&
                   static_cast<Wide>(static_cast<Narrow>(x)) == x;
        } else {
            return x <= static_cast<Wide>(std::numeric_limits<Narrow>::max());
        }
    }

    PagedVector<Narrow> narrow_;
    WideList wide_;
    bool widened_ = false;
};

// Times in milliseconds, in blocks of BLOCK: each as its step from the first time of its block, in
// 16 bits, while every time lies within 65535 ms after the first of its block (events a few times
// a second do); as 32-bit times, then 64-bit ones, from the first that does not.
class Times {
public:
    static constexpr std::size_t BLOCK = 16;

    void reserve(std::size_t n) {
        if (stepped_) {
            steps_.reserve(n);
            firsts_.reserve(n / BLOCK + 1);
        } else {
            wide_.reserve(n);
        }
    }
    std::size_t size() const { return stepped_ ? steps_.size() : wide_.size(); }
    std::size_t bytes() const { return stepped_ ? bytes_of(steps_) + bytes_of(firsts_) : bytes_of(wide_); }
    std::uint64_t operator[](std::size_t i) const { return stepped_ ? firsts_[i / BLOCK] + steps_[i] : wide_[i]; }

    // Inline for the common case, a step within a block; the rest out of line.
    void push_back(std::uint64_t t) {
        // A time before the block's first wraps past any step and is kept wide.
        if (stepped_ && steps_.size() % BLOCK != 0 && t - block_first_ <= std::numeric_limits<std::uint16_t>::max()) {
            steps_.push_back(static_cast<std::uint16_t>(t - block_first_));
            return;
        }
        push_back_rest(t);
    }

private:
    [[gnu::noinline]] void push_back_rest(std::uint64_t t) {
        if (stepped_) {
            const std::size_t i = steps_.size();
            if (i % BLOCK == 0) {
                block_first_ = t;
                firsts_.push_back(t);
                steps_.push_back(0);
                return;
            }
            wide_.reserve(std::max(steps_.capacity(), i + 1));
            for (std::size_t k = 0; k < i; ++k) wide_.push_back((*this)[k]);
            PagedVector<std::uint16_t>().swap(steps_);
            firsts_ = {};
            stepped_ = false;
        }
        wide_.push_back(t);
    }

    bool stepped_ = true;
    std::uint64_t block_first_ = 0;  // the first time of the last block
    PagedVector<std::uint16_t> steps_;
    NarrowWhileExact<std::uint32_t, std::uint64_t> firsts_;  // the first time of every block
    NarrowWhileExact<std::uint32_t, std::uint64_t> wide_;
};

// The shape of every event, by blocks of BLOCK events: one id for a block whose events so far
// share a shape (most do: a replay's events mostly have one shape), else the block's own list of
// ids (narrow while few shapes) where the id would be, marked MIXED.
class ShapeIds {
public:
    static constexpr std::size_t BLOCK = 16;

    void reserve(std::size_t n) { blocks_.reserve(n / BLOCK + 1); }
    std::size_t size() const { return size_; }
    std::size_t bytes() const { return bytes_of(blocks_) + bytes_of(mixed_); }
    std::uint32_t operator[](std::size_t i) const {
        const std::uint32_t block = blocks_[i / BLOCK];
        return block & MIXED ? mixed_[(block & ~MIXED) * BLOCK + i % BLOCK] : block;
    }
    // Whether the events of sample i's block, up to the last added, all have one shape.
    bool one_shape(std::size_t i) const { return !(blocks_[i / BLOCK] & MIXED); }

    // Shape ids stay below MIXED: there are never as many shapes as that.
    void push_back(std::uint32_t shape) {
        // Most events have the shape of their block so far.
        if (size_ % BLOCK != 0 && blocks_.back() == shape) {
            ++size_;
            return;
        }
        push_back_rest(shape);
    }

private:
    [[gnu::noinline]] void push_back_rest(std::uint32_t shape) {
        const std::size_t at = size_++ % BLOCK;
        if (at == 0) {
            blocks_.push_back(shape);
            return;
        }
        std::uint32_t& block = blocks_.back();
        if (!(block & MIXED)) {
            // Every block before has all its ids, so this one's start where they end.
            const auto index = static_cast<std::uint32_t>(mixed_.size() / BLOCK);
            for (std::size_t k = 0; k < at; ++k) mixed_.push_back(block);
            block = MIXED | index;
        }
        mixed_.push_back(shape);
    }

    static constexpr std::uint32_t MIXED = std::uint32_t{1} << 31;

    std::size_t size_ = 0;
    PagedVector<std::uint32_t> blocks_;
    NarrowWhileExact<std::uint8_t, std::uint32_t, NarrowWhileExact<std::uint16_t, std::uint32_t>> mixed_;
};

// Numbers kept as 16-bit whole numbers while each is one, then as a NarrowWhileExact of floats
// and doubles: most fields read from one or two bytes give small whole numbers.
class Numbers {
public:
    void reserve(std::size_t n) { small_ ? whole_.reserve(n) : rest_.reserve(n); }
    std::size_t size() const { return small_ ? whole_.size() : rest_.size(); }
    std::size_t bytes() const { return small_ ? bytes_of(whole_) : bytes_of(rest_); }
    double operator[](std::size_t i) const { return small_ ? static_cast<double>(whole_[i]) : rest_[i]; }

    void push_back(double x) {
        std::int16_t whole = 0;
        if (small_ && small_whole(x, whole)) {
            whole_.push_back(whole);
            return;
        }
        push_back_rest(x);
    }
    // A numeric field value, as push_back of its number: an integer (most are) is known to be a
    // small whole number by its range alone.
    void push_back(const json::Value& value) {
        if (const auto* u = std::get_if<std::uint64_t>(&value.v)) {
            if (small_ && *u <= 32767) {
                whole_.push_back(static_cast<std::int16_t>(*u));
                return;
            }
            return push_back_rest(static_cast<double>(*u));
        }
        if (const auto* i = std::get_if<std::int64_t>(&value.v)) {
            if (small_ && *i >= -32768 && *i <= 32767) {
                whole_.push_back(static_cast<std::int16_t>(*i));
                return;
            }
            return push_back_rest(static_cast<double>(*i));
        }
        push_back(std::get<double>(value.v));
    }

private:
    [[gnu::noinline]] void push_back_rest(double x) {
        if (small_) {
            rest_.reserve(std::max(whole_.capacity(), whole_.size() + 1));
            for (std::int16_t v : whole_) rest_.push_back(static_cast<double>(v));
            PagedVector<std::int16_t>().swap(whole_);
            small_ = false;
        }
        rest_.push_back(x);
    }

    // A whole number within 16 bits, not -0 (which would come back as 0), as `whole`: within the
    // range the conversion is defined, and it is whole when it converts back to itself.
    static bool small_whole(double x, std::int16_t& whole) {
        if (!(x >= -32768.0 && x <= 32767.0)) return false;
        whole = static_cast<std::int16_t>(x);
        return static_cast<double>(whole) == x && (whole != 0 || !std::signbit(x));
    }

    bool small_ = true;
    PagedVector<std::int16_t> whole_;
    NarrowWhileExact<float, double> rest_;
};

class ValueSamples {
public:
    // The id of a key or source that no sample has.
    static constexpr std::uint32_t NONE = static_cast<std::uint32_t>(-1);

    // The event's numeric fields (lists and nulls left out), as numeric_values takes them.
    void add(const core::SharedText& source_id, std::uint64_t t, const core::FieldValues& fields, bool stale);
    // Room for this many events of two numbers each, made before the first: pages the replay
    // does not reach are never touched, and no list is copied while it grows.
    void reserve(std::size_t events) {
        times_.reserve(events);
        shapes_of_.reserve(events);
        firsts_.reserve(events / BLOCK + 1);
        numbers_.reserve(2 * events);
    }

    // The samples are 0 to size() - 1, in event order.
    std::size_t size() const { return times_.size(); }
    // The bytes the samples' times, shapes and numbers take (their names and shapes aside, which
    // are few).
    std::size_t bytes() const {
        return times_.bytes() + shapes_of_.bytes() + bytes_of(firsts_) + numbers_.bytes();
    }
    std::uint64_t time(std::size_t i) const { return times_[i]; }
    // Whether no sample's time is before the one of the sample before it.
    bool in_time_order() const { return in_time_order_; }
    std::uint32_t key_id(std::string_view key) const { return find(keys_, key); }
    std::uint32_t source_id(std::string_view id) const { return find(sources_, id); }
    std::uint32_t source(std::size_t i) const { return shapes_[shapes_of_[i]].source; }
    bool stale(std::size_t i) const { return shapes_[shapes_of_[i]].stale; }
    // The sample's number under the key, or none.
    std::optional<double> value(std::size_t i, std::uint32_t key) const {
        const Shape& shape = shapes_[shapes_of_[i]];
        for (std::uint32_t k = 0; k < shape.count; ++k)
            if (shape_keys_[shape.keys + k] == key) return numbers_[first(i) + k];
        return std::nullopt;
    }

    // From sample `from` up to `to` (past the last), in order, while `more(time)` holds:
    // `take(number)` for each sample that is not stale and has `key`. One pass, each sample's
    // numbers found from where the last one's began. Gives where it stopped: `to`, or the first
    // sample whose time `more` refused.
    template <typename More, typename Take>
    std::size_t values_while(std::size_t from, std::size_t to, std::uint32_t key, const More& more,
                             const Take& take) const {
        to = std::min(to, size());
        if (from >= to) return std::max(from, to);
        std::size_t at = first(from);
        std::uint32_t shape_id = NONE;
        const Shape* shape = nullptr;
        std::uint32_t place = NONE;
        for (std::size_t i = from; i < to; ++i) {
            if (!more(times_[i])) return i;
            if (const std::uint32_t id = shapes_of_[i]; id != shape_id) {
                shape_id = id;
                shape = &shapes_[id];
                place = NONE;
                for (std::uint32_t k = 0; k < shape->count; ++k)
                    if (shape_keys_[shape->keys + k] == key) place = k;
            }
            if (!shape->stale && place != NONE) take(numbers_[at + place]);
            at += shape->count;
        }
        return to;
    }
    // The samples as the report lists its records, in event order.
    std::vector<ValuesRecord> records() const;

private:
    // Where the numbers of every BLOCK-th sample begin; the others' follow from their shapes.
    static constexpr std::size_t BLOCK = ShapeIds::BLOCK;

    struct Shape {
        std::uint32_t source = 0;
        bool stale = false;
        std::uint32_t keys = 0;  // its keys are shape_keys_[keys, keys + count), in key order
        std::uint32_t count = 0;
    };
    static std::uint32_t find(const std::vector<std::string>& names, std::string_view name);
    // The id of `name`, added when new; `hint` is tried first.
    static std::uint32_t intern(std::vector<std::string>& names, std::string_view name, std::uint32_t hint);
    // The shape of the keys just taken (the end of `pending_`): an earlier one when the same.
    std::uint32_t shape_of(std::uint32_t source, bool stale);
    // Whether an event has the source, staleness and numeric keys of the last sample.
    bool same_as_last(const core::SharedText& source_id, const core::FieldValues& fields, bool stale) const {
        if (last_shape_ == NONE) return false;
        const Shape& shape = shapes_[last_shape_];
        if (shape.stale != stale) return false;
        if (!source_id.same(last_source_) && !core::same_key(sources_[shape.source], source_id)) return false;
        std::uint32_t k = 0;
        for (const auto& [key, value] : fields) {
            if (!value.is_number()) continue;
            if (k == shape.count) return false;
            if (!key.same(last_keys_[k]) && !core::same_key(keys_[shape_keys_[shape.keys + k]], key)) return false;
            ++k;
        }
        return k == shape.count;
    }
    // add for an event of another shape than the last sample's.
    void add_new(const core::SharedText& source_id, std::uint64_t t, const core::FieldValues& fields, bool stale);
    // Keeps the time of the sample being added: known as it comes whether all are in order, which
    // would take reading every time back to learn later.
    void note_time(std::uint64_t t) {
        if (t < last_time_) in_time_order_ = false;
        last_time_ = t;
        times_.push_back(t);
    }
    // Where the numbers of sample i begin.
    std::size_t first(std::size_t i) const {
        std::size_t at = firsts_[i / BLOCK];
        if (shapes_of_.one_shape(i)) return at + i % BLOCK * shapes_[shapes_of_[i]].count;
        for (std::size_t j = i - i % BLOCK; j < i; ++j) at += shapes_[shapes_of_[j]].count;
        return at;
    }

    std::vector<std::string> sources_;
    std::vector<std::string> keys_;
    std::vector<Shape> shapes_;
    std::vector<std::uint32_t> shape_keys_;
    std::vector<std::uint32_t> pending_;  // the keys of the event being added
    std::uint32_t last_shape_ = NONE;     // the shape of the last sample
    // The source and keys of the last sample as its event named them: the core names a source and
    // a registry's keys by one shared text each, so the next event's are mostly known by their
    // pointers alone, without reading the texts.
    core::SharedText last_source_;
    std::vector<core::FieldKey> last_keys_;
    Times times_;
    std::uint64_t last_time_ = 0;
    bool in_time_order_ = true;
    ShapeIds shapes_of_;
    NarrowWhileExact<std::uint32_t, std::uint64_t> firsts_;
    Numbers numbers_;
};

}  // namespace movra::registry
