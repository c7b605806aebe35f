// Image files made inside the tests (the encoders are image_encoders.h's),
// written to temporary folders.
#ifndef LUMORA_TESTS_IMAGE_FIXTURES_H
#define LUMORA_TESTS_IMAGE_FIXTURES_H

#include <ftw.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "image_encoders.h"

namespace lumora_test {

// Replaces what the file held. A failed write ends only this function, so the caller runs on with
// the test marked failed.
inline void writeBytes(const std::string& path, const Bytes& bytes) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(file.good()) << "cannot write " << path;
}

// A file that cannot be opened gives empty Bytes, just as an empty file does.
inline Bytes readBytes(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

inline bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

// TempDir is a fresh directory, removed with what is in it.
class TempDir {
public:
    TempDir() {
        std::string pattern = testing::TempDir() + "lumora_image_XXXXXX";
        // mkdtemp overwrites the six X's in pattern itself, so pattern then holds the real name.
        // An empty path_ marks failure and makes the destructor skip the removal.
        path_ = mkdtemp(&pattern[0]) ? pattern : "";
        EXPECT_FALSE(path_.empty()) << "mkdtemp failed";
    }
    ~TempDir() {
        auto remove = [](const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); };
        // FTW_DEPTH visits contents before their directory, which remove() can delete only once
        // empty; FTW_PHYS removes symbolic links without following them. A nonzero remove() stops
        // the walk.
        if (!path_.empty() && nftw(path_.c_str(), remove, 16, FTW_DEPTH | FTW_PHYS) != 0) {
            ADD_FAILURE() << "cannot remove " << path_;
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    // Only joins the path; nothing is created.
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

}  // namespace lumora_test

#endif  // LUMORA_TESTS_IMAGE_FIXTURES_H
