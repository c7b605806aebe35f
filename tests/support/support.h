// Small helpers that tests of every family use.
#ifndef LUMORA_TESTS_SUPPORT_H
#define LUMORA_TESTS_SUPPORT_H

#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace lumora_test {

// threadName() is the calling thread's name.
inline std::string threadName() {
    char name[17] = {};
    prctl(PR_GET_NAME, name, 0, 0, 0);
    return name;
}

// fileText() is the whole of a file, empty where it cannot be read.
inline std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// pointerText() is p as the library's messages print it (%p).
inline std::string pointerText(const void* p) {
    char text[32];
    snprintf(text, sizeof text, "%p", p);
    return text;
}

// threadtimeLine() is the pattern of one line in logcat's threadtime shape,
// as the stand-ins print it from the calling thread.
inline std::string threadtimeLine(char priority, const std::string& tag, const std::string& text) {
    return "\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} +" + std::to_string(getpid()) + " +" +
           std::to_string(syscall(SYS_gettid)) + " " + priority + " " + tag + ": " + text + "\n";
}

// caseName, as the last argument of INSTANTIATE_TEST_SUITE_P, names each
// test after the name field of its row in the case table; the table keeps
// the names unique and of letters, digits and underscores alone. It is an
// object, since the macro cannot take a function template.
struct CaseName {
    template <typename Row>
    std::string operator()(const testing::TestParamInfo<Row>& info) const {
        return info.param.name;
    }
};
inline constexpr CaseName caseName{};

// Collected<T>: a list that any thread may add to while a test reads it.

template <typename T>
class Collected {
public:
    void add(T item) {
        std::lock_guard<std::mutex> guard(lock_);
        items_.push_back(std::move(item));
    }
    // items() is a copy of what was added so far, in the order it came.
    std::vector<T> items() const {
        std::lock_guard<std::mutex> guard(lock_);
        return items_;
    }
    void clear() {
        std::lock_guard<std::mutex> guard(lock_);
        items_.clear();
    }

private:
    mutable std::mutex lock_;
    std::vector<T> items_;
};

}  // namespace lumora_test

#endif  // LUMORA_TESTS_SUPPORT_H
