#pragma once
// The values events of one capture replay, held compactly for the checks that follow it: each
// source id and field key once, each run of events with the same source, staleness and keys one
// shape, and per event only its time, its shape and where its numbers begin in one list of
// numbers. A replay of ten hours of notifications makes hundreds of thousands of events; this way
// they take less memory than the lines they were decoded from. The numbers are kept as floats
// while every one of them is exactly a float (whole numbers of fields read from a few bytes
// mostly are), as doubles from the first that is not: either way each reads back as given.

#include <sys/mman.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/decode.hpp"
#include "registry/capture_check.hpp"

namespace movra::registry {

// Large lists in pages of their own, mapped when made and unmapped when freed: a replay's values
// are given back to the system once it ends, whichever thread ran it (memory freed through
// malloc stays with that thread's arena), and room reserved ahead costs nothing until used.
// Small lists come from the heap as usual.
template <typename T>
struct PagesAllocator {
    using value_type = T;
    static constexpr std::size_t SMALL = 256 * 1024;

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

class ValueSamples {
public:
    // One values event: its numbers are numbers [first, first + the shape's count).
    struct Sample {
        std::uint64_t t = 0;
        std::uint32_t shape = 0;
        std::uint32_t first = 0;
    };
    // The id of a key or source that no sample has.
    static constexpr std::uint32_t NONE = static_cast<std::uint32_t>(-1);

    // The event's numeric fields (lists and nulls left out), as numeric_values takes them.
    void add(std::string_view source_id, std::uint64_t t, const core::FieldValues& fields, bool stale);
    // Room for this many events of two numbers each, made before the first: pages the replay
    // does not reach are never touched, and no list is copied while it grows.
    void reserve(std::size_t events) {
        samples_.reserve(events);
        narrow_.reserve(2 * events);
    }

    const PagedVector<Sample>& samples() const { return samples_; }
    std::uint32_t key_id(std::string_view key) const { return find(keys_, key); }
    std::uint32_t source_id(std::string_view id) const { return find(sources_, id); }
    std::uint32_t source(const Sample& sample) const { return shapes_[sample.shape].source; }
    bool stale(const Sample& sample) const { return shapes_[sample.shape].stale; }
    // The sample's number under the key, or none.
    std::optional<double> value(const Sample& sample, std::uint32_t key) const {
        const Shape& shape = shapes_[sample.shape];
        for (std::uint32_t i = 0; i < shape.count; ++i)
            if (shape_keys_[shape.keys + i] == key) return number(sample.first + i);
        return std::nullopt;
    }

    // The samples as the report lists its records, in event order.
    std::vector<ValuesRecord> records() const;

private:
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
    double number(std::size_t i) const { return wide_.empty() ? static_cast<double>(narrow_[i]) : wide_[i]; }
    std::size_t number_count() const { return wide_.empty() ? narrow_.size() : wide_.size(); }
    void push_number(double x);

    std::vector<std::string> sources_;
    std::vector<std::string> keys_;
    std::vector<Shape> shapes_;
    std::vector<std::uint32_t> shape_keys_;
    std::vector<std::uint32_t> pending_;  // the keys of the event being added
    PagedVector<Sample> samples_;
    // The numbers: in narrow_ while each is exactly a float, else all of them in wide_.
    PagedVector<float> narrow_;
    PagedVector<double> wide_;
};

}  // namespace movra::registry
