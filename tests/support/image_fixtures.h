// Image files made inside the tests (the encoders are image_encoders.h's),
// written to temporary folders.
#ifndef LUMORA_TESTS_IMAGE_FIXTURES_H
#define LUMORA_TESTS_IMAGE_FIXTURES_H

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "image_encoders.h"
#include "program_run.h"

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

}  // namespace lumora_test

#endif  // LUMORA_TESTS_IMAGE_FIXTURES_H
