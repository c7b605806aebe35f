// The image-buffer and dump calls hand the extension library the caller's
// record, or a whole copy of it, and give its answer back. The host
// extension library records each call through its control interface and
// answers what the test sets.
#include "lumora/buffer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extension_fixtures.h"

namespace lumora_test {
namespace {

using lumora_host::ExtensionCall;
using testing::IsEmpty;

// The extension library's answers, as int; a bool entry point answers
// result != 0.
constexpr int kAnswers[] = {0, 1, 2, -1};

// A marker that the recorder's hook stores and the test looks for afterwards; it is compared and
// never followed.
void* const kWritten = distinct<void*>(0x70);

// PointerCase is a call that hands on the caller's own record.
struct PointerCase {
    // Also the suffix of the test's name, so it may hold only letters, digits and underscores.
    const char* exported;
    // The entry point that the recorder must see, which differs from the exported name.
    const char* function;
    bool (*call)(utilImageBufferParam*);
};

// GoogleTest finds this by argument-dependent lookup and prints the name instead of the raw bytes
// of the case.
void PrintTo(const PointerCase& c, std::ostream* os) { *os << c.exported; }

class PointerCallTest : public testing::TestWithParam<PointerCase> {};

TEST_P(PointerCallTest, HandsOnTheCallersRecordWhereTheExtensionsWritesStay) {
    const PointerCase& c = GetParam();
    for (int answer : kAnswers) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        utilImageBufferParam param = distinct<utilImageBufferParam>(0x01);
        // Taken before the call, because the hook changes the record during it.
        const Bytes before = bytesOf(param);
        // A recorder for each answer, so the count of calls below is for this round alone.
        ExtensionRecorder recorder;
        recorder.result = answer;
        // Runs inside the call and writes through the pointer the extension library was given, as
        // a real one would fill in an address.
        recorder.onCall = [](const lumora_host::ExtensionEntry& entry) {
            reinterpret_cast<utilImageBufferParam*>(argumentAt(entry, 0))->virtual_address = kWritten;
        };

        // Both 2 and -1 must come out as true, not just 1.
        EXPECT_EQ(c.call(&param), answer != 0);

        const std::vector<ExtensionCall> calls = recorder.calls();
        // ASSERT leaves the test here on a wrong count, so calls[0] is not read from an empty
        // list.
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].generation, 0);
        EXPECT_EQ(calls[0].function, c.function);
        ASSERT_EQ(calls[0].arguments.size(), 1u);
        // `bytes` is the argument itself, the pointer, and shows that the caller's address was
        // passed; `record` is what it pointed to, as it stood before the hook's write.
        EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(&param));
        EXPECT_EQ(calls[0].arguments[0].record, before);
        EXPECT_EQ(param.virtual_address, kWritten);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, PointerCallTest,
    testing::Values(PointerCase{"utilImageBufferInit", "utilImageBufferExtInit", &utilImageBufferInit},
                    PointerCase{"utilGetImageBuffer", "utilGetImageBufferExt", &utilGetImageBuffer},
                    PointerCase{"utilImageBufferUnInit", "utilImageBufferUnInitExt", &utilImageBufferUnInit}),
    [](const testing::TestParamInfo<PointerCase>& info) { return std::string(info.param.exported); });

// CopyCase is a call that hands the extension library a copy of the record.
struct CopyCase {
    const char* exported;
    const char* function;
    // Takes the record by value, unlike PointerCase.
    bool (*call)(utilImageBufferParam);
};

void PrintTo(const CopyCase& c, std::ostream* os) { *os << c.exported; }

class CopyCallTest : public testing::TestWithParam<CopyCase> {};

// The hook spoils the record it is given, and the caller's own must come through unchanged.
TEST_P(CopyCallTest, HandsOnAWholeCopyThatTheExtensionMayChange) {
    const CopyCase& c = GetParam();
    for (int answer : kAnswers) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        const utilImageBufferParam param = distinct<utilImageBufferParam>(0x40);
        ExtensionRecorder recorder;
        recorder.result = answer;
        // Overwrites the full size of the record, so an argument area that is any shorter would be
        // overrun.
        recorder.onCall = [](const lumora_host::ExtensionEntry& entry) {
            memset(entry.arguments[0], 0xEE, sizeof(utilImageBufferParam));
        };

        EXPECT_EQ(c.call(param), answer != 0);

        const std::vector<ExtensionCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].generation, 0);
        EXPECT_EQ(calls[0].function, c.function);
        ASSERT_EQ(calls[0].arguments.size(), 1u);
        // For these calls the argument is the whole record, not a pointer. The expected bytes are
        // made afresh, so the comparison does not lean on `param` being intact.
        EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(distinct<utilImageBufferParam>(0x40)));
        EXPECT_EQ(bytesOf(param), bytesOf(distinct<utilImageBufferParam>(0x40)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Calls, CopyCallTest,
    testing::Values(CopyCase{"utilFreeImageBuffer", "utilFreeImageBufferExt", &utilFreeImageBuffer},
                    CopyCase{"utilCacheFlushByRange", "utilCacheFlushByRangeExt", &utilCacheFlushByRange},
                    CopyCase{"utilCacheInvalidByRange", "utilCacheInvalidByRangeExt", &utilCacheInvalidByRange}),
    [](const testing::TestParamInfo<CopyCase>& info) { return std::string(info.param.exported); });

// The result is an int here, so 3 and -77 must come back as they are and not be reduced to true.
TEST(NddTest, DumpHandsOnTheCallersPointerAndItsResult) {
    utilNddInfo info = distinct<utilNddInfo>(0x20);
    for (int answer : {0, 3, -1, -77}) {
        SCOPED_TRACE("answer " + std::to_string(answer));
        // The cast gives both list elements one type, which the braced list needs; the null
        // pointer must be handed on like any other.
        for (utilNddInfo* pointer : {&info, static_cast<utilNddInfo*>(nullptr)}) {
            ExtensionRecorder recorder;
            recorder.result = answer;
            EXPECT_EQ(utilNddDump(pointer), answer);
            const std::vector<ExtensionCall> calls = recorder.calls();
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].function, "utilExtNddDump");
            ASSERT_EQ(calls[0].arguments.size(), 1u);
            EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(pointer));
        }
    }
}

// The entry point takes no arguments, so the recorded list must be empty.
TEST(NddTest, IsEnabledAnswersWhatTheExtensionAnswers) {
    for (int answer : {0, 1}) {
        ExtensionRecorder recorder;
        recorder.result = answer;
        EXPECT_EQ(utilIsNddEnable(), answer != 0);
        const std::vector<ExtensionCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].function, "utilExtIsNddEnable");
        EXPECT_THAT(calls[0].arguments, IsEmpty());
    }
}

}  // namespace
}  // namespace lumora_test
