// Shared test fixtures: both log sinks recorded into one journal, in the
// order the records arrive, and the camera logger's settings set for a test
// and restored after it.
#ifndef LUMORA_TESTS_FIXTURES_H
#define LUMORA_TESTS_FIXTURES_H

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "lumora_host/log_control.h"
#include "platform/ulogger.h"
#include "support.h"

namespace lumora_test {

using NSCam::Utils::ULog::ULogger;

// LogEvent is one record as a sink received it.
struct LogEvent {
    enum Sink { kAndroidLog, kWriteLog, kOnFatal };
    Sink sink;
    int level;                       // Android priority, writeLog level or onFatal code
    std::optional<std::string> tag;  // nullopt: the Android log got a null tag
    std::string text;
    int length;       // writeLog's length argument, else 0
    uint32_t module;  // writeLog's module argument, else 0

    bool operator==(const LogEvent& other) const {
        return sink == other.sink && level == other.level && tag == other.tag && text == other.text &&
               length == other.length && module == other.module;
    }
};

inline LogEvent androidLog(int priority, std::optional<std::string> tag, std::string text) {
    return {LogEvent::kAndroidLog, priority, std::move(tag), std::move(text), 0, 0};
}

inline LogEvent writeLog(uint32_t module, std::string tag, int level, std::string text) {
    const int length = static_cast<int>(text.size());
    return {LogEvent::kWriteLog, level, std::move(tag), std::move(text), length, module};
}

inline LogEvent onFatal(int code) { return {LogEvent::kOnFatal, code, std::nullopt, "", 0, 0}; }

inline void PrintTo(const LogEvent& e, std::ostream* os) {
    static const char* const kSinks[] = {"androidLog", "writeLog", "onFatal"};
    *os << kSinks[e.sink] << "(level " << e.level << ", tag " << (e.tag ? "\"" + *e.tag + "\"" : std::string("null"))
        << ", text \"" << e.text << "\" (" << e.text.size() << " chars), length " << e.length << ", module 0x"
        << std::hex << e.module << std::dec << ")";
}

// Journal records what both sinks receive; it is a camera logger itself and
// installs a sink for the Android log while it lives.
class Journal final : public ULogger {
public:
    Journal() { lumora_host::set_log_sink(&Journal::receiveAndroidLog, this); }
    ~Journal() { lumora_host::set_log_sink(nullptr, nullptr); }
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void writeLog(uint32_t module, const char* tag, int level, const char* text, int length) override {
        add({LogEvent::kWriteLog, level, std::string(tag), std::string(text), length, module});
    }
    void onFatal(int code) override { add(lumora_test::onFatal(code)); }

    std::vector<LogEvent> events() const { return events_.items(); }
    void clear() { events_.clear(); }

    // afterAndroidLog runs inside the Android log call, after recording it.
    void (*afterAndroidLog)() = nullptr;

private:
    static void receiveAndroidLog(void* context, int priority, const char* tag, const char* text) {
        auto* journal = static_cast<Journal*>(context);
        journal->add(androidLog(priority, tag ? std::optional<std::string>(tag) : std::nullopt, text));
        if (journal->afterAndroidLog) journal->afterAndroidLog();
    }
    void add(LogEvent event) { events_.add(std::move(event)); }

    Collected<LogEvent> events_;
};

// StderrRecorder prints what the camera logger receives to stderr, where a
// death test's parent can read it.
class StderrRecorder final : public ULogger {
public:
    void writeLog(uint32_t module, const char* tag, int level, const char* text, int length) override {
        fprintf(stderr, "writeLog(%08x, %s, %d, \"%s\", %d)\n", module, tag, level, text, length);
    }
    void onFatal(int code) override { fprintf(stderr, "onFatal(%d)\n", code); }
};

// The settings are stored as the logging platform would publish them.
inline void setDetailsLevel(uint32_t v) { __atomic_store_n(&ULogger::sDetailsLevel, v, __ATOMIC_RELAXED); }
inline void setDetailsMask(uint32_t v) { __atomic_store_n(&ULogger::sNormalDetailsMask, v, __ATOMIC_RELAXED); }
inline void setMode(uint32_t v) { __atomic_store_n(&ULogger::sMode, v, __ATOMIC_RELAXED); }
inline void setLogger(ULogger* v) { __atomic_store_n(&ULogger::sULogger, v, __ATOMIC_RELAXED); }

// LoggerSettings sets the four settings for a scope and restores them.
class LoggerSettings {
public:
    LoggerSettings(uint32_t level, uint32_t mask, uint32_t mode, ULogger* logger)
        : level_(ULogger::sDetailsLevel),
          mask_(ULogger::sNormalDetailsMask),
          mode_(ULogger::sMode),
          logger_(ULogger::sULogger) {
        setDetailsLevel(level);
        setDetailsMask(mask);
        setMode(mode);
        setLogger(logger);
    }
    ~LoggerSettings() {
        setDetailsLevel(level_);
        setDetailsMask(mask_);
        setMode(mode_);
        setLogger(logger_);
    }
    LoggerSettings(const LoggerSettings&) = delete;
    LoggerSettings& operator=(const LoggerSettings&) = delete;

private:
    uint32_t level_, mask_, mode_;
    ULogger* logger_;
};

// Every module passes the debug filter with this mask.
constexpr uint32_t kAllModules = 0xFFFFFFFF;
constexpr uint32_t kBothSinks = 0x3;

}  // namespace lumora_test

#endif  // LUMORA_TESTS_FIXTURES_H
