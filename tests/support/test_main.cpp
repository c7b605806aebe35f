#include <gtest/gtest.h>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer)
// XNNPACK and pthreadpool are not instrumented: the copies XNNPACK makes on
// pthreadpool's threads are seen, the hand-offs that order them are not.
// Nor is oneDNN, whose primitive cache, shared by networks loaded on
// threads of their own, compares the keys another thread wrote.
extern "C" const char* __tsan_default_suppressions() {
    return "called_from_lib:libXNNPACK.so\n"
           "called_from_lib:libpthreadpool.so\n"
           "called_from_lib:libdnnl.so\n";
}
#endif
#endif

int main(int argc, char** argv) {
    // qemu-user can fork an emulated process but cannot start another
    // aarch64 program, so death tests fork instead of re-executing.
    GTEST_FLAG_SET(death_test_style, "fast");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
