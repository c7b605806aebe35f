// The power/performance client libraries that the tests build in variants,
// each as libkpxperf_client_vendor.so in a directory of its own. Each entry
// point a variant has appends its call to a log; the test reads the log
// through the handle the library was opened with.
#ifndef LUMORA_TESTS_POWERPERF_CLIENT_H
#define LUMORA_TESTS_POWERPERF_CLIENT_H

namespace lumora_test {

// The log accessor: every call received since the library was loaded, one
// line each, e.g. "perf_lock_acq(0, 500, [3 7], 2)\n".
constexpr char kClientCallsSymbol[] = "lumora_client_calls";
using ClientCalls = const char* (*)();

// perf_lock_acq and perf_cus_lock_hint hand out lock handles 1, 2, ... in
// the order of the calls; the two releases return 0.

}  // namespace lumora_test

#endif  // LUMORA_TESTS_POWERPERF_CLIENT_H
