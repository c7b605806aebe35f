// Host libsystemproperties.so: an in-process property store, seeded at its
// first use from the key=value file named by LUMORA_PROPERTIES, then with
// what a device that carries the neural-network runtime has (where the file
// does not say otherwise). Like the device it keeps values to 91 characters
// and lets "ro." properties be set only once.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "lumora_host/properties_control.h"
#include "platform/export.h"
#include "platform/system_properties.h"

namespace {

constexpr size_t kValueMax = 91;  // characters, the terminator not counted
// The device sets no small limit on names; this one only rejects nonsense.
constexpr size_t kNameMax = 255;

// What a device has that the file may leave out: the runtime's gate open, so
// that a workstation's first inference answers.
constexpr std::pair<const char*, const char*> kDeviceDefaults[] = {
    {"ro.vendor.kpx_nn_support", "1"},
};

struct Store {
    std::mutex lock;
    std::map<std::string, std::string> values;
    bool seeded = false;
};

bool legalName(const std::string& name) {
    if (name.empty() || name.size() > kNameMax || name.front() == '.' || name.back() == '.') return false;
    for (size_t i = 0; i < name.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(name[i]);
        if (c == '.' && name[i + 1] == '.') return false;
        if (!isalnum(c) && !strchr(".-_@:", c)) return false;
    }
    return true;
}

// setLocked() applies the device's rules for one value; the lock is held.
bool setLocked(Store& store, const std::string& name, const std::string& value) {
    if (!legalName(name) || value.size() > kValueMax) return false;
    auto found = store.values.find(name);
    if (found != store.values.end() && name.compare(0, 3, "ro.") == 0) return false;
    store.values[name] = value;
    return true;
}

std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return std::string();
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

bool loadLocked(Store& store, const char* path) {
    std::ifstream file(path);
    if (!file) return false;
    std::string line;
    for (int number = 1; std::getline(file, line); ++number) {
        const std::string content = trimmed(line);
        if (content.empty() || content.front() == '#') continue;
        const size_t equals = content.find('=');
        if (equals == std::string::npos ||
            !setLocked(store, trimmed(content.substr(0, equals)), trimmed(content.substr(equals + 1)))) {
            fprintf(stderr, "libsystemproperties: %s:%d: ignored \"%s\"\n", path, number, content.c_str());
        }
    }
    return true;
}

// lockedStore() hands out the store, seeded on first use, with its lock held.
Store& lockedStore(std::unique_lock<std::mutex>& guard) {
    // Never destroyed: other threads may still read properties at exit.
    static Store* store = new Store;
    guard = std::unique_lock<std::mutex>(store->lock);
    if (!store->seeded) {
        store->seeded = true;
        const char* path = getenv("LUMORA_PROPERTIES");
        if (path && *path != '\0' && !loadLocked(*store, path)) {
            fprintf(stderr, "libsystemproperties: cannot read LUMORA_PROPERTIES=%s\n", path);
        }
        for (const auto& [name, value] : kDeviceDefaults) store->values.emplace(name, value);
    }
    return *store;
}

}  // namespace

extern "C" LUMORA_PLATFORM_API int __system_property_get(const char* name, char* value) {
    std::unique_lock<std::mutex> guard;
    Store& store = lockedStore(guard);
    auto found = store.values.find(name);
    const size_t length = found == store.values.end() ? 0 : std::min(found->second.size(), kValueMax);
    if (length > 0) memcpy(value, found->second.data(), length);
    value[length] = '\0';
    return static_cast<int>(length);
}

extern "C" LUMORA_PLATFORM_API int __system_property_set(const char* name, const char* value) {
    if (!name) return -1;
    std::unique_lock<std::mutex> guard;
    Store& store = lockedStore(guard);
    return setLocked(store, name, value ? value : "") ? 0 : -1;
}

namespace lumora_host {

void clear_properties() {
    std::unique_lock<std::mutex> guard;
    lockedStore(guard).values.clear();
}

bool load_properties(const char* path) {
    std::unique_lock<std::mutex> guard;
    return loadLocked(lockedStore(guard), path);
}

}  // namespace lumora_host
