// Host libsystemproperties.so seeds its properties from the file that
// LUMORA_PROPERTIES names, at load; CTest runs this program with it set to
// data/seed.properties.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "lumora/system.h"
#include "lumora_host/properties_control.h"

namespace {

std::string get(const char* key) {
    char value[92];
    memset(value, 'x', sizeof value);
    const int length = utilPropertyGet(key, value);
    EXPECT_EQ(length, static_cast<int>(strlen(value)));
    return value;
}

TEST(HostEnvironmentTest, PropertiesAreSeededFromTheNamedFile) {
    EXPECT_EQ(get("ro.vendor.kpx_nn_support"), "1");
    EXPECT_EQ(get("debug.lumora.spaced"), "two words");
    EXPECT_EQ(get("debug.lumora.empty"), "");
    EXPECT_EQ(get("debug.lumora.equals"), "a=b");
    EXPECT_EQ(get("debug.lumora.commented"), "");
    EXPECT_EQ(get("debug.lumora.toolong"), "");
    EXPECT_EQ(utilPropertySet("ro.vendor.kpx_nn_support", "0"), -1);  // read-only once seeded
    EXPECT_EQ(utilPropertySet("debug.lumora.spaced", "one"), 0);
    EXPECT_EQ(get("debug.lumora.spaced"), "one");
}

TEST(HostEnvironmentTest, LoadingAMissingFileFails) {
    EXPECT_FALSE(lumora_host::load_properties("/nonexistent/lumora.properties"));
}

}  // namespace
