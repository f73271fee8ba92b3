#pragma once
// A vector with room for its first N elements inside itself: a list that mostly holds one or
// two elements (the events of one call into the core) is made, filled, moved and dropped without
// taking memory. Beyond N it grows on the heap like std::vector, and it has the part of
// std::vector's interface that lists of events are used with.

#include <algorithm>
#include <cstddef>
#include <initializer_list>
#include <memory>
#include <new>
#include <utility>

namespace movra::core {

template <typename T, std::size_t N>
class InlineVector {
    static_assert(N > 0);

public:
    using value_type = T;
    using size_type = std::size_t;
    using difference_type = std::ptrdiff_t;
    using reference = T&;
    using const_reference = const T&;
    using pointer = T*;
    using const_pointer = const T*;
    using iterator = T*;
    using const_iterator = const T*;

    InlineVector() noexcept = default;
    InlineVector(std::initializer_list<T> items) : InlineVector() {
        reserve(items.size());
        std::uninitialized_copy(items.begin(), items.end(), data_);
        size_ = items.size();
    }
    InlineVector(const InlineVector& other) : InlineVector() {
        reserve(other.size_);
        std::uninitialized_copy(other.begin(), other.end(), data_);
        size_ = other.size_;
    }
    InlineVector(InlineVector&& other) noexcept : InlineVector() { take(other); }
    InlineVector& operator=(const InlineVector& other) {
        if (this != &other) {
            clear();
            reserve(other.size_);
            std::uninitialized_copy(other.begin(), other.end(), data_);
            size_ = other.size_;
        }
        return *this;
    }
    InlineVector& operator=(InlineVector&& other) noexcept {
        if (this != &other) {
            clear();
            release();
            take(other);
        }
        return *this;
    }
    ~InlineVector() {
        clear();
        release();
    }

    iterator begin() noexcept { return data_; }
    iterator end() noexcept { return data_ + size_; }
    const_iterator begin() const noexcept { return data_; }
    const_iterator end() const noexcept { return data_ + size_; }
    const_iterator cbegin() const noexcept { return data_; }
    const_iterator cend() const noexcept { return data_ + size_; }
    T* data() noexcept { return data_; }
    const T* data() const noexcept { return data_; }
    size_type size() const noexcept { return size_; }
    size_type capacity() const noexcept { return capacity_; }
    bool empty() const noexcept { return size_ == 0; }

    T& operator[](size_type i) { return data_[i]; }
    const T& operator[](size_type i) const { return data_[i]; }
    T& front() { return data_[0]; }
    const T& front() const { return data_[0]; }
    T& back() { return data_[size_ - 1]; }
    const T& back() const { return data_[size_ - 1]; }

    void reserve(size_type n) {
        if (n > capacity_) move_to(n);
    }
    void clear() noexcept {
        std::destroy_n(data_, size_);
        size_ = 0;
    }
    void push_back(const T& item) { emplace_back(item); }
    void push_back(T&& item) { emplace_back(std::move(item)); }
    template <typename... Args>
    T& emplace_back(Args&&... args) {
        if (size_ < capacity_) {
            T* made = std::construct_at(data_ + size_, std::forward<Args>(args)...);
            ++size_;
            return *made;
        }
        // The new element is made before the old ones move: the arguments may refer to them. The
        // list is full here, so this is about twice its room, and (as the compiler can see) more
        // than its elements.
        const size_type grown = 2 * size_ + 1;
        T* room = std::allocator<T>().allocate(grown);
        T* made = nullptr;
        try {
            made = std::construct_at(room + size_, std::forward<Args>(args)...);
        } catch (...) {
            std::allocator<T>().deallocate(room, grown);
            throw;
        }
        std::uninitialized_move(data_, data_ + size_, room);
        std::destroy_n(data_, size_);
        release();
        data_ = room;
        capacity_ = grown;
        ++size_;
        return *made;
    }
    // Adds the element that `make` returns, made in its place: a large element is not moved.
    template <typename F>
    T& emplace_back_made(F&& make) {
        if (size_ < capacity_) {
            T* made = ::new (static_cast<void*>(data_ + size_)) T(std::forward<F>(make)());
            ++size_;
            return *made;
        }
        return emplace_back(std::forward<F>(make)());
    }
    void pop_back() {
        --size_;
        std::destroy_at(data_ + size_);
    }

    friend bool operator==(const InlineVector& a, const InlineVector& b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end());
    }

private:
    bool is_inline() const noexcept { return data_ == inline_data(); }
    T* inline_data() noexcept { return std::launder(reinterpret_cast<T*>(inline_)); }
    const T* inline_data() const noexcept { return std::launder(reinterpret_cast<const T*>(inline_)); }
    // Gives back heap room (the elements are gone) and points at the inline room again.
    void release() noexcept {
        if (!is_inline()) std::allocator<T>().deallocate(data_, capacity_);
        data_ = inline_data();
        capacity_ = N;
    }
    void move_to(size_type n) {
        T* room = std::allocator<T>().allocate(n);
        std::uninitialized_move(data_, data_ + size_, room);
        std::destroy_n(data_, size_);
        release();
        data_ = room;
        capacity_ = n;
    }
    // Takes the elements of `other` (this one is empty and inline), leaving it empty.
    void take(InlineVector& other) noexcept {
        if (other.is_inline()) {
            std::uninitialized_move(other.data_, other.data_ + other.size_, data_);
            size_ = other.size_;
            other.clear();
            return;
        }
        data_ = other.data_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        other.data_ = other.inline_data();
        other.size_ = 0;
        other.capacity_ = N;
    }

    alignas(T) unsigned char inline_[N * sizeof(T)];
    T* data_ = inline_data();
    size_type size_ = 0;
    size_type capacity_ = N;
};

}  // namespace movra::core
