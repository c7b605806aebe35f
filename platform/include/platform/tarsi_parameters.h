// Names for the parameter lists of tarsi_runtime.def's rows, which carry
// types only, like the symbols: for the code that defines a function from a
// row (the library's forwarding calls, the stand-in's entry points), not for
// the contract's users.
#ifndef LUMORA_PLATFORM_TARSI_PARAMETERS_H
#define LUMORA_PLATFORM_TARSI_PARAMETERS_H

// LUMORA_EXT_NAMED((T0, T1, ...)) names the parameters of a type list from
// tarsi_runtime.def a0, a1, ...; LUMORA_EXT_NAMES((T0, T1, ...)) is the
// matching argument list. The rows carry types only, like the symbols.
#define LUMORA_EXT_COUNT_(...) LUMORA_EXT_COUNT_N_(__VA_ARGS__, 8, 7, 6, 5, 4, 3, 2, 1, 0)
#define LUMORA_EXT_COUNT_N_(t1, t2, t3, t4, t5, t6, t7, t8, n, ...) n
#define LUMORA_EXT_PASTE_(a, b) LUMORA_EXT_PASTE_2_(a, b)
#define LUMORA_EXT_PASTE_2_(a, b) a##b
#define LUMORA_EXT_NAMED(types) LUMORA_EXT_PASTE_(LUMORA_EXT_NAMED_, LUMORA_EXT_COUNT_ types) types
#define LUMORA_EXT_NAMED_1(t0) t0 a0
#define LUMORA_EXT_NAMED_2(t0, t1) t0 a0, t1 a1
#define LUMORA_EXT_NAMED_3(t0, t1, t2) t0 a0, t1 a1, t2 a2
#define LUMORA_EXT_NAMED_4(t0, t1, t2, t3) t0 a0, t1 a1, t2 a2, t3 a3
#define LUMORA_EXT_NAMED_5(t0, t1, t2, t3, t4) t0 a0, t1 a1, t2 a2, t3 a3, t4 a4
#define LUMORA_EXT_NAMED_6(t0, t1, t2, t3, t4, t5) t0 a0, t1 a1, t2 a2, t3 a3, t4 a4, t5 a5
#define LUMORA_EXT_NAMED_7(t0, t1, t2, t3, t4, t5, t6) t0 a0, t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6
#define LUMORA_EXT_NAMED_8(t0, t1, t2, t3, t4, t5, t6, t7) t0 a0, t1 a1, t2 a2, t3 a3, t4 a4, t5 a5, t6 a6, t7 a7
#define LUMORA_EXT_NAMES(types) LUMORA_EXT_PASTE_(LUMORA_EXT_NAMES_, LUMORA_EXT_COUNT_ types)
#define LUMORA_EXT_NAMES_1 a0
#define LUMORA_EXT_NAMES_2 a0, a1
#define LUMORA_EXT_NAMES_3 a0, a1, a2
#define LUMORA_EXT_NAMES_4 a0, a1, a2, a3
#define LUMORA_EXT_NAMES_5 a0, a1, a2, a3, a4
#define LUMORA_EXT_NAMES_6 a0, a1, a2, a3, a4, a5
#define LUMORA_EXT_NAMES_7 a0, a1, a2, a3, a4, a5, a6
#define LUMORA_EXT_NAMES_8 a0, a1, a2, a3, a4, a5, a6, a7

#endif  // LUMORA_PLATFORM_TARSI_PARAMETERS_H
