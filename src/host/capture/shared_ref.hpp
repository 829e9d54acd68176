#pragma once

// A reference-counted handle whose count sees every holder, so that "is this object
// held alone?" has an exact answer (a pool hands out only objects nobody else holds).

#include <atomic>
#include <cstdint>
#include <utility>

namespace tovrick::host {

class RefCounted {
public:
    RefCounted() = default;
    RefCounted(const RefCounted&) = delete;
    RefCounted& operator=(const RefCounted&) = delete;

    // True when exactly one reference exists. The acquire load pairs with the release of
    // every dropped reference, so whatever the other holders wrote is visible afterwards.
    bool held_alone() const noexcept { return refs_.load(std::memory_order_acquire) == 1; }

protected:
    ~RefCounted() = default;

private:
    template <class T>
    friend class Ref;
    mutable std::atomic<std::uint32_t> refs_{0};
};

template <class T>
class Ref {
public:
    Ref() noexcept = default;
    Ref(const Ref& other) noexcept : p_(other.p_) { retain(); }
    Ref(Ref&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    Ref& operator=(const Ref& other) noexcept {
        Ref(other).swap(*this);
        return *this;
    }
    Ref& operator=(Ref&& other) noexcept {
        Ref(std::move(other)).swap(*this);
        return *this;
    }
    ~Ref() { release(); }

    template <class... Args>
    static Ref make(Args&&... args) {
        Ref r;
        r.p_ = new T(std::forward<Args>(args)...);
        r.retain();
        return r;
    }

    T* get() const noexcept { return p_; }
    T& operator*() const noexcept { return *p_; }
    T* operator->() const noexcept { return p_; }
    explicit operator bool() const noexcept { return p_ != nullptr; }
    void reset() noexcept { Ref().swap(*this); }
    void swap(Ref& other) noexcept { std::swap(p_, other.p_); }
    bool operator==(const Ref& other) const noexcept { return p_ == other.p_; }

private:
    void retain() const noexcept {
        if (p_) p_->refs_.fetch_add(1, std::memory_order_relaxed);
    }
    void release() noexcept {
        if (p_ && p_->refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete p_;
        p_ = nullptr;
    }

    T* p_ = nullptr;
};

}  // namespace tovrick::host
