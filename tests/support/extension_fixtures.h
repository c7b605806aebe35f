// Fixtures for the extension bridge's tests: the bytes of arguments and
// records, records whose every byte differs, and a recorder that answers the
// host extension library's entry points for a test.
#ifndef LUMORA_TESTS_EXTENSION_FIXTURES_H
#define LUMORA_TESTS_EXTENSION_FIXTURES_H

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <type_traits>
#include <vector>

#include "lumora/tarsi.h"
#include "lumora_host/extension_control.h"

namespace lumora_test {

using Bytes = std::vector<unsigned char>;

// bytesOf() is the object representation of a value: a number's or
// pointer's bytes, a record's bytes.
template <typename T>
Bytes bytesOf(const T& value) {
    static_assert(std::is_trivially_copyable_v<T>, "bytes of a plain value");
    const auto* bytes = reinterpret_cast<const unsigned char*>(&value);
    return Bytes(bytes, bytes + sizeof(T));
}

// distinct<T>(first) is a T whose bytes count up from first, so that a
// truncated, shifted or swapped copy shows. A pointer made so is for
// handing on only.
template <typename T>
T distinct(unsigned char first) {
    static_assert(std::is_trivially_copyable_v<T>, "a plain value");
    unsigned char bytes[sizeof(T)];
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<unsigned char>(first + i);
    T value;
    memcpy(&value, bytes, sizeof(T));
    return value;
}

// descriptor() has every byte distinct, the selector aside.
inline utilTarsiInfo descriptor(uint32_t selector) {
    utilTarsiInfo info = distinct<utilTarsiInfo>(0xC0);
    info.generation = selector;
    return info;
}

// stackPointer() is the stack pointer of the function it is inlined into.
__attribute__((always_inline)) inline uintptr_t stackPointer() {
    uintptr_t sp;
#if defined(__x86_64__)
    asm volatile("mov %%rsp, %0" : "=r"(sp));
#elif defined(__aarch64__)
    asm volatile("mov %0, sp" : "=r"(sp));
#else
#error "stackPointer() needs this architecture's stack pointer"
#endif
    return sp;
}

// kStackArgumentsPushed is how far below the stack pointer read ahead of a
// call that call's by-value copy of the descriptor may lie: x86-64 callers
// may move the stack pointer to push memory arguments; aarch64 callers make
// their copies in their own frame.
#if defined(__x86_64__)
constexpr uintptr_t kStackArgumentsPushed = sizeof(utilTarsiInfo);
#else
constexpr uintptr_t kStackArgumentsPushed = 0;
#endif

// AddressSanitizer gives by-value arguments red zones, copying them into the
// callee's frame on purpose.
#if defined(__SANITIZE_ADDRESS__)
#define LUMORA_TEST_COPIES_BY_VALUE_ARGUMENTS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMORA_TEST_COPIES_BY_VALUE_ARGUMENTS 1
#endif
#endif
#ifndef LUMORA_TEST_COPIES_BY_VALUE_ARGUMENTS
#define LUMORA_TEST_COPIES_BY_VALUE_ARGUMENTS 0
#endif

// ExtensionRecorder records every call into the extension library while it
// lives and answers each with result, after running onCall (which may write
// to the entry point's arguments) if one is set.
class ExtensionRecorder {
public:
    ExtensionRecorder() {
        lumora_host::set_extension_recording(true);
        lumora_host::set_extension_hook(&answer, this);
    }
    ~ExtensionRecorder() {
        lumora_host::set_extension_hook(nullptr, nullptr);
        lumora_host::set_extension_recording(false);
    }
    ExtensionRecorder(const ExtensionRecorder&) = delete;
    ExtensionRecorder& operator=(const ExtensionRecorder&) = delete;

    std::vector<lumora_host::ExtensionCall> calls() const { return lumora_host::extension_calls(); }

    std::atomic<int> result{0};
    std::function<void(const lumora_host::ExtensionEntry&)> onCall;

private:
    static int answer(void* context, const lumora_host::ExtensionEntry& entry) {
        auto* recorder = static_cast<ExtensionRecorder*>(context);
        if (recorder->onCall) recorder->onCall(entry);
        return recorder->result;
    }
};

// argumentAt() is a pointer the entry point received as parameter index.
inline unsigned char* argumentAt(const lumora_host::ExtensionEntry& entry, int index) {
    void* pointer;
    memcpy(&pointer, entry.arguments[index], sizeof pointer);
    return static_cast<unsigned char*>(pointer);
}

// scribbleDescriptor() writes over everything but the selector of the
// descriptor a runtime entry point received, as the extension library may.
inline void scribbleDescriptor(const lumora_host::ExtensionEntry& entry) {
    unsigned char* info = argumentAt(entry, entry.argument_count - 1);
    memset(info + sizeof(uint32_t), 0xEE, sizeof(utilTarsiInfo) - sizeof(uint32_t));
}

}  // namespace lumora_test

#endif  // LUMORA_TESTS_EXTENSION_FIXTURES_H
