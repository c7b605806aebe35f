// The task pool's shared words. Atomic<T> is one value that several threads
// read and write; every operation names its memory order, so that a reader
// of the pool sees the protocol in each call. It holds the value alone and is
// trivially constructible: a record the pool takes zero-filled, running no
// constructor, holds zero (null, false) in each of its Atomic fields.
#ifndef LUMORA_TPQ_ATOMICS_H
#define LUMORA_TPQ_ATOMICS_H

#include <sched.h>

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace lumora_tpq {

// kCacheLine keeps apart the fields that different threads write.
constexpr size_t kCacheLine = 64;

template <typename T>
class Atomic {
    static_assert(std::is_integral<T>::value || std::is_pointer<T>::value,
                  "Atomic holds a number, a flag or a pointer");
    static_assert(__atomic_always_lock_free(sizeof(T), nullptr), "Atomic<T> must not take a lock");

public:
    Atomic() = default;
    // A copy would read and write the value as plain memory.
    Atomic(const Atomic&) = delete;
    Atomic& operator=(const Atomic&) = delete;

    T load_relaxed() const { return __atomic_load_n(&value_, __ATOMIC_RELAXED); }
    T load_acquire() const { return __atomic_load_n(&value_, __ATOMIC_ACQUIRE); }
    void store_relaxed(T value) { __atomic_store_n(&value_, value, __ATOMIC_RELAXED); }
    void store_release(T value) { __atomic_store_n(&value_, value, __ATOMIC_RELEASE); }
    T exchange_acq_rel(T value) { return __atomic_exchange_n(&value_, value, __ATOMIC_ACQ_REL); }

    // The fetch_…() operations return the value before theirs; numbers only.
    T fetch_add_relaxed(T n) { return __atomic_fetch_add(&value_, number(n), __ATOMIC_RELAXED); }
    T fetch_sub_relaxed(T n) { return __atomic_fetch_sub(&value_, number(n), __ATOMIC_RELAXED); }
    T fetch_sub_acq_rel(T n) { return __atomic_fetch_sub(&value_, number(n), __ATOMIC_ACQ_REL); }

    // The compare_exchange_…() operations store desired where the value is
    // expected, and otherwise load it into expected with the acquiring half
    // of their order. The weak ones may fail with the value as expected, so
    // they belong in a loop.
    bool compare_exchange_acq_rel(T& expected, T desired) {
        return __atomic_compare_exchange_n(&value_, &expected, desired, false, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }
    bool compare_exchange_weak_relaxed(T& expected, T desired) {
        return __atomic_compare_exchange_n(&value_, &expected, desired, true, __ATOMIC_RELAXED, __ATOMIC_RELAXED);
    }
    bool compare_exchange_weak_acquire(T& expected, T desired) {
        return __atomic_compare_exchange_n(&value_, &expected, desired, true, __ATOMIC_ACQUIRE, __ATOMIC_ACQUIRE);
    }
    bool compare_exchange_weak_acq_rel(T& expected, T desired) {
        return __atomic_compare_exchange_n(&value_, &expected, desired, true, __ATOMIC_ACQ_REL, __ATOMIC_ACQUIRE);
    }

private:
    // number() refuses, when compiled, a flag or a pointer where a number is counted.
    static T number(T n) {
        static_assert(std::is_integral<T>::value && !std::is_same<T, bool>::value, "only a number is counted");
        return n;
    }

    alignas(sizeof(T)) T value_;
};

static_assert(std::is_trivially_default_constructible<Atomic<uint64_t>>::value &&
                  std::is_trivially_destructible<Atomic<uint64_t>>::value &&
                  sizeof(Atomic<uint64_t>) == sizeof(uint64_t),
              "a zero-filled Atomic is a valid one");

// relax() tells the CPU that this thread is spinning, which saves power and
// leaves its core's resources to a sibling.
inline void relax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#elif defined(__aarch64__) || defined(__arm__)
    asm volatile("yield" ::: "memory");
#endif
}

// backOff() is the step of a wait for another thread that is between two
// of its own steps: spinning at first, then leaving the CPU to it, which
// may need this one.
inline void backOff(int spins) {
    if (spins < 1000)
        relax();
    else
        sched_yield();
}

}  // namespace lumora_tpq

#endif  // LUMORA_TPQ_ATOMICS_H
