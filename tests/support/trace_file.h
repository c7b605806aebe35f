// The host trace's file read back with a JSON parser.
#ifndef LUMORA_TESTS_TRACE_FILE_H
#define LUMORA_TESTS_TRACE_FILE_H

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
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

// A section of the trace: a B event and the E that closes it on its thread.
struct Section {
    std::string name;
    double begin;
    double end;
};

// sectionsByThread() pairs every thread's B and E events as a stack; an E
// without a B, or a B never closed, fails the test.
inline std::map<int64_t, std::vector<Section>> sectionsByThread(const json& trace) {
    std::map<int64_t, std::vector<Section>> sections;
    std::map<int64_t, std::vector<Section>> open;
    for (const json& event : lumora_test::timeline(trace)) {
        const std::string phase = event.value("ph", "");
        const int64_t tid = event.value("tid", int64_t{-1});
        if (phase == "B") {
            open[tid].push_back({event.value("name", ""), event.value("ts", 0.0), 0.0});
        } else if (phase == "E") {
            if (open[tid].empty()) {
                ADD_FAILURE() << "an E event without its B on thread " << tid;
                continue;
            }
            Section section = open[tid].back();
            open[tid].pop_back();
            section.end = event.value("ts", 0.0);
            sections[tid].push_back(section);
        }
    }
    for (const auto& [tid, stack] : open) EXPECT_TRUE(stack.empty()) << "sections left open on thread " << tid;
    return sections;
}

inline std::map<int64_t, std::string> threadNames(const json& trace) {
    std::map<int64_t, std::string> names;
    for (const json& record : trace) {
        if (record.value("ph", "") == "M" && record.value("name", "") == "thread_name") {
            names[record.value("tid", int64_t{-1})] = record["args"].value("name", "");
        }
    }
    return names;
}

}  // namespace lumora_test

#endif  // LUMORA_TESTS_TRACE_FILE_H
