// The host trace's file read back with a JSON parser.
#ifndef LUMORA_TESTS_TRACE_FILE_H
#define LUMORA_TESTS_TRACE_FILE_H

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support.h"

namespace lumora_test {

using nlohmann::json;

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
