// Generation dispatch: a call of one operation goes to the entry point of the
// namespace that the descriptor's selector names, or to nothing. Everything
// here inlines into the exported function, leaving the selector's tests (one
// for the newest generation, up to four) and the forwarded call.
#ifndef LUMORA_EXT_DISPATCH_H
#define LUMORA_EXT_DISPATCH_H

#include <cstdint>
#include <type_traits>

#include "platform/extension.h"

namespace lumora_ext {

// kCounterpart<To, From>: a From can be handed on as a To, being the same
// type, or a namespace record and the caller's record it extends, or pointers
// to such.
template <typename To, typename From>
constexpr bool counterpart() {
    if constexpr (std::is_class_v<To> && std::is_class_v<From>) {
        return std::is_base_of_v<From, To> && sizeof(To) == sizeof(From);
    } else {
        return std::is_same_v<To, From>;
    }
}
template <typename To, typename From>
constexpr bool kCounterpart = counterpart<To, From>();
template <typename To, typename From>
constexpr bool kCounterpart<To*, From*> = kCounterpart<To, From>;
template <typename To, typename From>
constexpr bool kCounterpart<const To, const From> = kCounterpart<To, From>;

// toExtension<To>(from) hands an argument on in the entry point's type: the
// value itself, the caller's pointer as a pointer to the namespace record, or
// a by-value record as the namespace's copy of it.
template <typename To, typename From>
inline To toExtension(From from) {
    static_assert(kCounterpart<To, From>, "an argument has no counterpart in the entry point");
    if constexpr (std::is_same_v<To, From>) {
        return from;
    } else if constexpr (std::is_pointer_v<To>) {
        return reinterpret_cast<To>(from);
    } else {
        return To{from};
    }
}

// EntryPoint<&function> calls one entry point with the arguments of the
// library's call, the descriptor pointer last.
template <auto Function>
struct EntryPoint;

template <typename... Parameters, int (*Function)(Parameters...)>
struct EntryPoint<Function> {
    static constexpr bool offered = true;

    template <typename... Arguments>
    static int call(Arguments... arguments) {
        return Function(toExtension<Parameters>(arguments)...);
    }
};

// Entry<Op, Generation> is generation Generation's (4 to 7) entry point of
// Op, where that namespace offers one.
template <typename Op, int Generation>
struct Entry {
    static constexpr bool offered = false;
};

#define TARSI_GENERATION 4
#define TARSI_ENTRY(function, parameters) \
    template <>                           \
    struct Entry<op::function, 4> : EntryPoint<&::utilTarsiExt4_x::function> {};
#include "platform/tarsi_runtime.def"

#define TARSI_GENERATION 5
#define TARSI_ENTRY(function, parameters) \
    template <>                           \
    struct Entry<op::function, 5> : EntryPoint<&::utilTarsiExt5_x::function> {};
#include "platform/tarsi_runtime.def"

#define TARSI_GENERATION 6
#define TARSI_ENTRY(function, parameters) \
    template <>                           \
    struct Entry<op::function, 6> : EntryPoint<&::utilTarsiExt6_x::function> {};
#include "platform/tarsi_runtime.def"

#define TARSI_GENERATION 7
#define TARSI_ENTRY(function, parameters) \
    template <>                           \
    struct Entry<op::function, 7> : EntryPoint<&::utilTarsiExt7_x::function> {};
#include "platform/tarsi_runtime.def"

// Route<Op, Generation> is where a call of Op goes for that generation: its
// own entry point, unless the library specialises the route (a call that
// does not fit the pattern).
template <typename Op, int Generation>
struct Route : Entry<Op, Generation> {};

// Exported<Op>::Result is the result type of the library's call of Op.
template <typename Op>
struct Exported {
    using Result = int;
};

// refused() is the result of a call that reaches nothing.
template <typename Result>
inline Result refused() {
    if constexpr (!std::is_void_v<Result>) return -1;
}

template <typename Op, int Generation, typename Result, typename... Arguments>
inline Result route(Arguments... arguments) {
    if constexpr (!Route<Op, Generation>::offered) {
        return refused<Result>();
    } else if constexpr (std::is_void_v<Result>) {
        Route<Op, Generation>::call(arguments...);
    } else {
        return Route<Op, Generation>::call(arguments...);
    }
}

// dispatch<Op>(selector, arguments...) calls Op in the generation the
// selector names (0 to 3 for 4.x to 7.x) and hands its result back
// unchanged; -1 (or nothing) where that generation does not serve Op. The
// newest generation is tested first: it is what current devices carry, and
// its call then costs one compare, on the straight path through the code;
// each older one costs one more.
template <typename Op, typename Result = typename Exported<Op>::Result, typename... Arguments>
inline Result dispatch(uint32_t selector, Arguments... arguments) {
    if (__builtin_expect(selector == UTIL_TARSI_GENERATION_7_X, 1)) return route<Op, 7, Result>(arguments...);
    if (selector == UTIL_TARSI_GENERATION_6_X) return route<Op, 6, Result>(arguments...);
    if (selector == UTIL_TARSI_GENERATION_5_X) return route<Op, 5, Result>(arguments...);
    if (selector == UTIL_TARSI_GENERATION_4_X) return route<Op, 4, Result>(arguments...);
    return refused<Result>();
}

}  // namespace lumora_ext

#endif  // LUMORA_EXT_DISPATCH_H
