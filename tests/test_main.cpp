#include <gtest/gtest.h>

int main(int argc, char** argv) {
    // qemu-user can fork an emulated process but cannot start another
    // aarch64 program, so death tests fork instead of re-executing.
    GTEST_FLAG_SET(death_test_style, "fast");
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
