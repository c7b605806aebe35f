// The host trace's file read back with a JSON parser.
#ifndef LUMORA_TESTS_TRACE_FILE_H
#define LUMORA_TESTS_TRACE_FILE_H

#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace lumora_test {

using nlohmann::json;

inline std::string fileText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

// readTrace() parses a trace file; one that is not a JSON array fails the
// test and reads as an empty array.
inline json readTrace(const std::string& path) {
    const std::string text = fileText(path);
    json trace = json::parse(text, nullptr, /*allow_exceptions=*/false);
    if (trace.is_discarded() || !trace.is_array()) {
        ADD_FAILURE() << path << " is not a JSON array:\n" << text;
        return json::array();
    }
    return trace;
}

// timeline() is the trace's events without its metadata records.
inline std::vector<json> timeline(const json& trace) {
    std::vector<json> events;
    for (const json& record : trace) {
        if (record.value("ph", "") != "M") events.push_back(record);
    }
    return events;
}

}  // namespace lumora_test

#endif  // LUMORA_TESTS_TRACE_FILE_H
