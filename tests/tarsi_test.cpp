/*
 * Checks that each exported utilTarsi call is forwarded once, arguments intact, to the entry point
 * of the generation its descriptor selects, or returns -1 and calls nothing where no generation
 * serves it. Every row of the dispatch table makes its call through forward(), which notes the
 * bytes sent; an ExtensionRecorder, set up before the call, holds what arrived, and the test
 * compares the two. The start and stop calls are tested apart, since they take a pointer to the
 * descriptor and the start also depends on a system property and writes a debug line. The
 * remaining tests cover the record rebuilt for 4.x and calls made from many threads at once.
 */
#include "lumora/tarsi.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "diag/android_log.h"
#include "extension_fixtures.h"
#include "fixtures.h"
#include "lumora/log.h"
#include "lumora_host/properties_control.h"
#include "sys/system_properties.h"

namespace lumora_test {
namespace {

using lumora_host::ExtensionCall;
using testing::ElementsAre;
using testing::IsEmpty;

// Selectors 0 to 3 are the valid ones; 4 is the first past the end, and the value with all bits
// set would slip through a signed comparison as -1. Loops use one index for this array and
// kResults, so the two must keep the same length.
constexpr uint32_t kSelectors[] = {0, 1, 2, 3, 4, 0xFFFFFFFF};
// What the recorder answers at each selector: failure codes that are not -1,
// and successes, all handed back as they are.
constexpr int kResults[] = {-22, 7, INT_MIN, 0, -1000, 0x7FFFFFFF};

// Targets[s] is the generation (4 to 7) whose namespace serves selector s,
// 0 where none does.
using Targets = std::array<int, 4>;
// Served everywhere: selector s reaches generation s + 4.
constexpr Targets kAll{4, 5, 6, 7};
// The 0 in front means that selector 0 must get -1 without a call to the extension library.
constexpr Targets k5To7{0, 5, 6, 7};
// Only selector 3 has a target here, so selectors 0 to 2 must fail just as an out-of-range
// selector does.
constexpr Targets k7{0, 0, 0, 7};
// The exception to s + 4: selector 3 is expected at generation 6, not 7.
constexpr Targets kVersion{4, 5, 6, 6};

// Every argument its own bytes. Pointers to records point at real records,
// which the stand-in reads; the other pointers are only handed on.
void* const kRuntime = distinct<void*>(0x10);
// Each seed begins at or after the end of the previous value's bytes. With 8-byte pointers and
// longs kRuntime takes 0x10 to 0x17 and this one 0x18 to 0x1F, so a swapped, repeated or truncated
// argument can't compare equal to the right one. A new constant needs a range of its own.
const unsigned long kIndex = distinct<unsigned long>(0x18);
const void* const kInput = distinct<const void*>(0x20);
void* const kOutput = distinct<void*>(0x28);
const unsigned long kLength = distinct<unsigned long>(0x30);
const utilBufferAttribute kAttribute = distinct<utilBufferAttribute>(0x38);
const unsigned long kOffset = distinct<unsigned long>(0x3C);
const char* const kText = distinct<const char*>(0x44);
char* const kChars = distinct<char*>(0x4C);
void** const kHandleOut = distinct<void**>(0x54);
unsigned long* const kSizeOut = distinct<unsigned long*>(0x5C);
unsigned int* const kUintOut = distinct<unsigned int*>(0x64);
unsigned char* const kByteOut = distinct<unsigned char*>(0x6C);
utilProfiledQoSData** const kQoSDataOut = distinct<utilProfiledQoSData**>(0x74);
const unsigned int kRank = distinct<unsigned int>(0x7C);
const int kInt = distinct<int>(0x80);
const long kLong = distinct<long>(0x84);
// From here on the constants are whole records, passed by address. The seeds leave room for their
// size: the 24 bytes of kQoSOptions run from 0xA0 to 0xB7, and the next record starts at 0xB8.
const utilEnvOptions kEnvOptions = distinct<utilEnvOptions>(0x90);
const utilQoSOptions kQoSOptions = distinct<utilQoSOptions>(0xA0);
// Not const, unlike the values above: forward() demands exact parameter types, and the address of
// a const record would be a pointer to const, which the exported calls that take these records
// don't accept.
utilRuntimeAPIDimensions gDimensions = distinct<utilRuntimeAPIDimensions>(0xB8);
utilFenceInfo gFence = distinct<utilFenceInfo>(0xE0);
utilTarsiVersion gVersion = distinct<utilTarsiVersion>(0xF0);

// Forwarded is one exported call as its caller made it.
struct Forwarded {
    // Raw bytes rather than values, so that arguments of different types fit one list and compare
    // with what the recorder saw without knowing their types.
    std::vector<Bytes> arguments;  // those ahead of the descriptor
    int result;                    // 0 for utilTarsiRelease
    uintptr_t stack;               // the caller's stack pointer ahead of the call
};

// forward() calls exported with arguments, of exactly its parameter types,
// and the descriptor by value.
template <typename R, typename... P, typename... A>
Forwarded forward(R (*exported)(P...), const utilTarsiInfo& info, A... arguments) {
    // Without this an argument could convert silently in the call. An int passed for an unsigned
    // long would be noted here as 4 bytes while the callee receives 8, and the comparison would
    // fail for the wrong reason.
    static_assert(std::is_same_v<std::tuple<A..., utilTarsiInfo>, std::tuple<P...>>, "exact argument types");
    // A braced list is evaluated left to right and finishes before the call below, so the bytes
    // and the stack pointer are those from ahead of the call. The result starts at 0 and keeps
    // that value when the exported function returns nothing.
    Forwarded forwarded{{bytesOf(arguments)...}, 0, stackPointer()};
    // The choice has to be made at compile time, because assigning the result of a void function
    // would not compile; only the branch that fits R is instantiated.
    if constexpr (std::is_void_v<R>) {
        exported(arguments..., info);
    } else {
        forwarded.result = exported(arguments..., info);
    }
    return forwarded;
}

// The operand of decltype is not evaluated, so nothing is released here. The table relies on this
// fact: the release row sets has_result to false.
static_assert(std::is_void_v<decltype(utilTarsiRelease(nullptr, utilTarsiInfo{}))>, "release returns nothing");

// One row of the dispatch table, holding both the call to make and what is expected of it. Rows
// that leave out the last two members get the defaults: a result to compare and no conversion.
struct DispatchCase {
    const char* exported;
    const char* function;  // the entry point in the selected namespace
    Targets targets;
    // A plain function pointer, which the lambdas in the table convert to because they capture
    // nothing. Arguments therefore have to come from the constants above.
    Forwarded (*call)(const utilTarsiInfo&);
    // False keeps the test from comparing a result that doesn't exist; forward() reports 0 there,
    // which would not match the expected -1 or the recorder's answer.
    bool has_result = true;
    bool converts_for_4x = false;  // 4.x receives its own record as argument 1
};

// GoogleTest finds this by argument-dependent lookup and names the failing call; otherwise it
// would print the row as raw bytes.
void PrintTo(const DispatchCase& c, std::ostream* os) { *os << c.exported; }

// Written from the published table of the classic calls.
const DispatchCase kDispatchCases[] = {
    {"utilTarsiCreate", "TarsiRuntime_create", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiCreate, i, &kEnvOptions, kHandleOut); }},
    {"utilTarsiCreateWithOptions", "TarsiRuntime_create_with_options", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiCreateWithOptions, i, kText, &kEnvOptions, kHandleOut); }},
    {"utilTarsiLoadNetworkFromFile", "TarsiRuntime_loadNetworkFromFile", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiLoadNetworkFromFile, i, kRuntime, kText); }},
    {"utilTarsiLoadNetworkFromBuffer", "TarsiRuntime_loadNetworkFromBuffer", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiLoadNetworkFromBuffer, i, kRuntime, kInput, kLength); }},
    {"utilTarsiSetInput", "TarsiRuntime_setInput", kAll,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiSetInput, i, kRuntime, kIndex, kInput, kLength, kAttribute);
     }},
    {"utilTarsiSetSingleInput", "TarsiRuntime_setSingleInput", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiSetSingleInput, i, kRuntime, kInput, kLength, kAttribute); }},
    {"utilTarsiSetOffsetedInput", "TarsiRuntime_setOffsetedInput", k5To7,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiSetOffsetedInput, i, kRuntime, kIndex, kInput, kLength, kAttribute, kOffset);
     }},
    {"utilTarsiSetOutput", "TarsiRuntime_setOutput", kAll,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiSetOutput, i, kRuntime, kIndex, kOutput, kLength, kAttribute);
     }},
    {"utilTarsiSetSingleOutput", "TarsiRuntime_setSingleOutput", kAll,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiSetSingleOutput, i, kRuntime, kOutput, kLength, kAttribute);
     }},
    {"utilTarsiSetOffsetedOutput", "TarsiRuntime_setOffsetedOutput", k5To7,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiSetOffsetedOutput, i, kRuntime, kIndex, kOutput, kLength, kAttribute, kOffset);
     }},
    {"utilTarsiSetInputShape", "TarsiRuntime_setInputShape", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiSetInputShape, i, kRuntime, kIndex, kUintOut, kRank); }},
    {"utilTarsiSetQoSOption", "TarsiRuntime_setQoSOption", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiSetQoSOption, i, kRuntime, &kQoSOptions); }, true, true},
    {"utilTarsiSetQoS", "TarsiRuntime_setQoS", k7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiSetQoS, i, kRuntime, kInt, kLong); }},
    {"utilTarsiGetProfiledQoSData", "TarsiRuntime_getProfiledQoSData", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetProfiledQoSData, i, kRuntime, kQoSDataOut, kByteOut); }},
    {"utilTarsiGetInputSize", "TarsiRuntime_getInputSize", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetInputSize, i, kRuntime, kIndex, kSizeOut); }},
    {"utilTarsiGetSingleInputSize", "TarsiRuntime_getSingleInputSize", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetSingleInputSize, i, kRuntime, kSizeOut); }},
    {"utilTarsiGetInputPaddedSize", "TarsiRuntime_getInputPaddedSize", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetInputPaddedSize, i, kRuntime, kIndex, kSizeOut); }},
    {"utilTarsiGetSingleInputPaddedSize", "TarsiRuntime_getSingleInputPaddedSize", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetSingleInputPaddedSize, i, kRuntime, kSizeOut); }},
    {"utilTarsiGetInputPaddedDimensions", "TarsiRuntime_getInputPaddedDimensions", kAll,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiGetInputPaddedDimensions, i, kRuntime, kIndex, &gDimensions);
     }},
    {"utilTarsiGetSingleInputPaddedDimensions", "TarsiRuntime_getSingleInputPaddedDimensions", kAll,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiGetSingleInputPaddedDimensions, i, kRuntime, &gDimensions);
     }},
    {"utilTarsiGetOutputSize", "TarsiRuntime_getOutputSize", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetOutputSize, i, kRuntime, kIndex, kSizeOut); }},
    {"utilTarsiGetSingleOutputSize", "TarsiRuntime_getSingleOutputSize", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetSingleOutputSize, i, kRuntime, kSizeOut); }},
    {"utilTarsiGetOutputPaddedSize", "TarsiRuntime_getOutputPaddedSize", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetOutputPaddedSize, i, kRuntime, kIndex, kSizeOut); }},
    {"utilTarsiGetSingleOutputPaddedSize", "TarsiRuntime_getSingleOutputPaddedSize", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetSingleOutputPaddedSize, i, kRuntime, kSizeOut); }},
    {"utilTarsiGetOutputPaddedDimensions", "TarsiRuntime_getOutputPaddedDimensions", kAll,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiGetOutputPaddedDimensions, i, kRuntime, kIndex, &gDimensions);
     }},
    {"utilTarsiGetSingleOutputPaddedDimensions", "TarsiRuntime_getSingleOutputPaddedDimensions", kAll,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiGetSingleOutputPaddedDimensions, i, kRuntime, &gDimensions);
     }},
    {"utilTarsiGetInputRank", "TarsiRuntime_getInputRank", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetInputRank, i, kRuntime, kIndex, kUintOut); }},
    {"utilTarsiGetOutputRank", "TarsiRuntime_getOutputRank", k7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetOutputRank, i, kRuntime, kIndex, kUintOut); }},
    {"utilTarsiGetInputNumber", "TarsiRuntime_getInputNumber", k7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetInputNumber, i, kRuntime, kSizeOut); }},
    {"utilTarsiGetOutputNumber", "TarsiRuntime_getOutputNumber", k7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetOutputNumber, i, kRuntime, kSizeOut); }},
    {"utilTarsiGetMetadataInfo", "TarsiRuntime_getMetadataInfo", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetMetadataInfo, i, kRuntime, kText, kSizeOut); }},
    {"utilTarsiGetMetadata", "TarsiRuntime_getMetadata", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetMetadata, i, kRuntime, kText, kChars, kLength); }},
    {"utilTarsiInference", "TarsiRuntime_inference", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiInference, i, kRuntime); }},
    {"utilTarsiIsFenceSupported", "TarsiRuntime_isFenceSupported", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiIsFenceSupported, i, kRuntime, kByteOut); }},
    {"utilTarsiInferenceFenced", "TarsiRuntime_inferenceFenced", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiInferenceFenced, i, kRuntime, &gFence); }},
    {"utilTarsiClone", "TarsiRuntime_clone", k7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiClone, i, kRuntime, kHandleOut); }},
    {"utilTarsiRelease", "TarsiRuntime_release", kAll,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRelease, i, kRuntime); }, false},
    {"utilTarsiGetVersion", "TarsiRuntime_getVersion", kVersion,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiGetVersion, i, &gVersion); }},
};

class DispatchTest : public testing::TestWithParam<DispatchCase> {};

// Runs one table row through all six selectors. Each pass either proves that nothing was called,
// or compares the single recorded call with the forwarded one: target, function name, arguments,
// descriptor and result.
TEST_P(DispatchTest, EachSelectorReachesItsGenerationOnceOrNothing) {
    const DispatchCase& c = GetParam();
    for (size_t s = 0; s < std::size(kSelectors); ++s) {
        const uint32_t selector = kSelectors[s];
        SCOPED_TRACE("selector " + std::to_string(selector));
        // The bound check comes first because selectors 4 and 0xFFFFFFFF would index past the four
        // targets. Both end up as 0, the same as a gap in the table: utilTarsiSetQoS with selector
        // 2 reads k7[2], which is 0 too.
        const int target = selector < c.targets.size() ? c.targets[selector] : 0;

        // A new recorder for each selector, so that the count of calls below covers this pass
        // alone.
        ExtensionRecorder recorder;
        recorder.result = kResults[s];
        // The hook alters the descriptor it is handed. If the forwarder passed on the caller's
        // record instead of a copy, the comparison with caller_descriptor would show it.
        recorder.onCall = scribbleDescriptor;
        const utilTarsiInfo info = descriptor(selector);
        // Taken before the call, as the reference both for what the callee must see and for what
        // the caller must still hold afterwards.
        const Bytes caller_descriptor = bytesOf(info);
        const Forwarded forwarded = c.call(info);
        const std::vector<ExtensionCall> calls = recorder.calls();

        // What the extension library writes reaches the call's copy only.
        EXPECT_EQ(bytesOf(info), caller_descriptor);
        if (target == 0) {
            EXPECT_THAT(calls, IsEmpty());
            // utilTarsiRelease gets here too, with selectors 4 and 0xFFFFFFFF, and has no -1 to
            // return.
            if (c.has_result) {
                EXPECT_EQ(forwarded.result, -1);
            }
            continue;
        }
        // Stops the test on a mismatch, since calls[0] is read next. It also catches a call
        // forwarded twice.
        ASSERT_EQ(calls.size(), 1u);
        const ExtensionCall& call = calls[0];
        EXPECT_EQ(call.generation, target);
        EXPECT_EQ(call.function, c.function);
        // One more than the caller's list, for the descriptor pointer that comes last.
        // utilTarsiSetInput passes five arguments ahead of its descriptor, so six must be
        // recorded. Fatal, because the loop indexes both lists.
        ASSERT_EQ(call.arguments.size(), forwarded.arguments.size() + 1);
        for (size_t a = 0; a < forwarded.arguments.size(); ++a) {
            // Argument 1 points to a rebuilt record here, so its address has to differ from the
            // caller's. QoSOptionTest checks the contents; the other arguments of the same call
            // are still compared.
            if (c.converts_for_4x && target == 4 && a == 1) continue;
            EXPECT_EQ(call.arguments[a].bytes, forwarded.arguments[a]) << "argument " << a;
        }
        // The descriptor pointer is the call's copy, holding the caller's bytes.
        EXPECT_NE(call.arguments.back().bytes, bytesOf(&info));
        // The recorder notes the record before the hook alters it, which is why it can equal the
        // caller's original bytes.
        EXPECT_EQ(call.arguments.back().record, caller_descriptor);
        if (!LUMORA_TEST_COPIES_BY_VALUE_ARGUMENTS) {
            // It lies in the caller's frame, where the call's copy is made;
            // a copy made by the forwarder would lie in its own frame, below.
            uintptr_t pointer;
            // Copied out rather than read through a cast, since a byte buffer promises neither the
            // alignment nor the type of a uintptr_t.
            memcpy(&pointer, call.arguments.back().bytes.data(), sizeof pointer);
            // The lower bound leaves room for stack arguments pushed after the stack pointer was
            // noted. The upper bound allows 0x10000 bytes, 64 KiB, for the caller's frame above
            // it.
            EXPECT_GE(pointer, forwarded.stack - kStackArgumentsPushed);
            EXPECT_LT(pointer, forwarded.stack + 0x10000);
        }
        if (c.has_result) {
            // Compared with this selector's own entry, so a result mapped to 0 or -1 shows:
            // selector 0 must hand back -22, and selector 2 INT_MIN, where the function is served.
            EXPECT_EQ(forwarded.result, kResults[s]);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(ClassicCalls, DispatchTest, testing::ValuesIn(kDispatchCases),
                         [](const testing::TestParamInfo<DispatchCase>& info) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores, which the exported names are.
                             return std::string(info.param.exported);
                         });

constexpr const char* kNnSupport = "ro.vendor.kpx_nn_support";

// BindingTest records the log and the extension library, with the property
// store emptied.
class BindingTest : public testing::Test {
protected:
    // Cleared before and after each test, so a test neither sees a property set earlier nor leaves
    // its own behind for tests outside this fixture.
    void SetUp() override { lumora_host::clear_properties(); }
    void TearDown() override { lumora_host::clear_properties(); }

    // The two events one debug line makes: the Android log first, then the library's own writer,
    // both with the same text and its newline. Callers compare the whole list, so a missing, extra
    // or reordered event fails.
    static std::vector<LogEvent> supportLine(int value) {
        const std::string text = "kpx_nn_support is " + std::to_string(value) + "\n";
        return {androidLog(ANDROID_LOG_DEBUG, "utilTarsi", text), writeLog(UTIL_MODULE_PLATFORM, "utilTarsi", 5, text)};
    }

    // Declared ahead of settings_, which is given its address. Members are destroyed in reverse
    // order, so the journal outlives the settings that point to it.
    Journal journal_;
    LoggerSettings settings_{5, kAllModules, kBothSinks, &journal_};
    ExtensionRecorder recorder_;
};

// One property value with one selector, and what utilTarsiInit must make of them. The logged value
// and the generation are separate because the line is written even when nothing is started.
struct GateCase {
    const char* name;
    const char* property;  // null: absent
    uint32_t selector;
    int logged;      // the value in the debug line
    int generation;  // whose utilTarsiExtInit is called, 0 for none
};

class PropertyGateTest : public BindingTest, public testing::WithParamInterface<GateCase> {};

TEST_P(PropertyGateTest, LogsTheValueThenStartsTheSelectedGenerationOrNothing) {
    const GateCase& c = GetParam();
    if (c.property) {
        // Runs only for a value that is not null; otherwise the store stays as SetUp left it,
        // without the property. A failed set stops the test, as the outcome would then belong to
        // another case.
        ASSERT_EQ(__system_property_set(kNnSupport, c.property), 0);
    }
    // Neither 0 nor -1, so the result can only have come from the extension library.
    recorder_.result = 0x5EED;
    recorder_.onCall = scribbleDescriptor;
    utilTarsiInfo info = descriptor(c.selector);
    const Bytes before = bytesOf(info);

    const int result = utilTarsiInit(&info);

    // Checked ahead of the branch, because the line is expected on both paths and shows the value
    // as parsed.
    EXPECT_EQ(journal_.events(), supportLine(c.logged));
    const std::vector<ExtensionCall> calls = recorder_.calls();
    // Two causes lead here: a value of 0, as in NotANumber with selector 1, or a selector above 3,
    // as in OneSelector4 with value 1. Any nonzero value opens the gate, even -3.
    if (c.generation == 0) {
        EXPECT_EQ(result, -1);
        EXPECT_THAT(calls, IsEmpty());
        EXPECT_EQ(bytesOf(info), before);
        return;
    }
    EXPECT_EQ(result, 0x5EED);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].generation, c.generation);
    EXPECT_EQ(calls[0].function, "utilTarsiExtInit");
    // The caller's own descriptor, which the extension library may fill in.
    ASSERT_EQ(calls[0].arguments.size(), 1u);
    // The address itself must match, the opposite of the by-value calls in DispatchTest, which
    // must hand over a copy.
    EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(&info));
    EXPECT_EQ(calls[0].arguments[0].record, before);
    // The hook's change has to be visible to the caller, which shows that the extension library
    // wrote into this record and not into a temporary.
    EXPECT_NE(bytesOf(info), before);
    EXPECT_EQ(info.generation, c.selector);
}

// The value is read as a leading integer: blanks and a sign are accepted and trailing text is
// ignored, so the string with +12abc gives 12, while abc has no digits and gives 0. Selectors vary
// along with the values so that every generation is started at least once.
INSTANTIATE_TEST_SUITE_P(
    Values, PropertyGateTest,
    testing::Values(GateCase{"Absent", nullptr, 2, 0, 0}, GateCase{"Empty", "", 2, 0, 0},
                    GateCase{"Zero", "0", 2, 0, 0}, GateCase{"NotANumber", "abc", 1, 0, 0},
                    GateCase{"OneSelector2", "1", 2, 1, 6}, GateCase{"NegativeSelector0", "-3", 0, -3, 4},
                    GateCase{"OneSelector4", "1", 4, 1, 0}, GateCase{"OneAllSelectorBits", "1", 0xFFFFFFFF, 1, 0},
                    GateCase{"SpacesSignAndTrailingText", " \t+12abc", 3, 12, 7},
                    // beyond int the value is clamped, not wrapped to 0 or undefined
                    GateCase{"AboveIntRange", "99999999999", 1, INT_MAX, 5},
                    GateCase{"BelowIntRange", "-99999999999", 3, INT_MIN, 7}),
    [](const testing::TestParamInfo<GateCase>& info) { return std::string(info.param.name); });

// The property is set to 1 so that the gate is open and the null descriptor alone causes the -1.
// The debug line still appears, so the property is read and logged before the failure.
TEST_F(BindingTest, InitWithoutDescriptorLogsThenFailsWithoutCalling) {
    ASSERT_EQ(__system_property_set(kNnSupport, "1"), 0);
    EXPECT_EQ(utilTarsiInit(nullptr), -1);
    EXPECT_EQ(journal_.events(), supportLine(1));
    EXPECT_THAT(recorder_.calls(), IsEmpty());
}

TEST_F(BindingTest, UnInitWithoutDescriptorFailsWithoutCalling) {
    EXPECT_EQ(utilTarsiUnInit(nullptr), -1);
    EXPECT_THAT(recorder_.calls(), IsEmpty());
    EXPECT_THAT(journal_.events(), IsEmpty());
}

// The store is empty here, a state in which utilTarsiInit would refuse. The stop call must still
// go through, or a generation already started could not be stopped once the property is gone.
TEST_F(BindingTest, UnInitIgnoresThePropertyAndStopsTheSelectedGeneration) {
    // Runs parallel to kSelectors: the last two entries stand for selectors 4 and 0xFFFFFFFF,
    // which reach nothing.
    constexpr int kTargets[] = {4, 5, 6, 7, 0, 0};
    for (size_t s = 0; s < std::size(kSelectors); ++s) {
        SCOPED_TRACE("selector " + std::to_string(kSelectors[s]));
        // Used instead of the fixture's recorder_, so that each pass starts from an empty list and
        // sets its own result.
        ExtensionRecorder recorder;
        recorder.result = kResults[s];
        utilTarsiInfo info = descriptor(kSelectors[s]);
        const Bytes before = bytesOf(info);

        const int result = utilTarsiUnInit(&info);

        const std::vector<ExtensionCall> calls = recorder.calls();
        if (kTargets[s] == 0) {
            EXPECT_EQ(result, -1);
            EXPECT_THAT(calls, IsEmpty());
            continue;
        }
        EXPECT_EQ(result, kResults[s]);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].generation, kTargets[s]);
        EXPECT_EQ(calls[0].function, "utilTarsiExtUnInit");
        ASSERT_EQ(calls[0].arguments.size(), 1u);
        // As with the start call, the caller's own address is passed, not that of a copy.
        EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(&info));
        EXPECT_EQ(calls[0].arguments[0].record, before);
    }
    // Covers all six passes: the stop call writes no debug line, whether it reaches a generation
    // or fails.
    EXPECT_THAT(journal_.events(), IsEmpty());
}

TEST(QoSOptionTest, FourXGetsItsOwnRecordBuiltFromTheFirstSixteenBytes) {
    const utilQoSOptions options = distinct<utilQoSOptions>(1);  // bytes 1 to 24
    ExtensionRecorder recorder;
    recorder.result = -9;

    // Selector 0 picks generation 4. The result -9 shows that the conversion doesn't change what
    // is returned.
    EXPECT_EQ(utilTarsiSetQoSOption(kRuntime, &options, descriptor(0)), -9);

    const std::vector<ExtensionCall> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].generation, 4);
    ASSERT_EQ(calls[0].arguments.size(), 3u);
    EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(kRuntime));
    EXPECT_NE(calls[0].arguments[1].bytes, bytesOf(&options));
    // Bytes 1 to 9 stay in place and offset 9 becomes 0. The four bytes 13 to 16 move from offset
    // 12 down to offset 10, and everything after them is 0. Bytes 10 to 12 and 17 to 24 of the
    // caller's record must not appear.
    EXPECT_THAT(calls[0].arguments[1].record,
                ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 13, 14, 15, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // The conversion must build a separate record and leave the caller's untouched.
    EXPECT_EQ(bytesOf(options), bytesOf(distinct<utilQoSOptions>(1)));
}

// Selector 0 is the one that matters most: the conversion for 4.x must pass null on, neither
// reading through it nor sending a record built from nothing.
TEST(QoSOptionTest, NullOptionsReachEveryGenerationAsNull) {
    for (uint32_t selector = 0; selector < 4; ++selector) {
        SCOPED_TRACE("selector " + std::to_string(selector));
        ExtensionRecorder recorder;
        recorder.result = 5;
        EXPECT_EQ(utilTarsiSetQoSOption(kRuntime, nullptr, descriptor(selector)), 5);
        const std::vector<ExtensionCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].generation, static_cast<int>(selector) + 4);
        ASSERT_EQ(calls[0].arguments.size(), 3u);
        EXPECT_EQ(calls[0].arguments[1].bytes, bytesOf(static_cast<const void*>(nullptr)));
    }
}

// The front keeps no state and takes no lock, so calls on many threads each
// reach their own generation (the sanitizer legs watch for races).
TEST(ConcurrencyTest, CallsOnManyThreadsEachReachTheirGeneration) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    // Static, so that the hook, a lambda without captures, can use it. It is indexed by the
    // generation itself; entries 4 to 7 are checked and the first four are only room.
    static std::atomic<int> reached[8];
    // Static counters outlive the test body, so a repeated run in the same process would otherwise
    // start from the old totals.
    for (auto& count : reached) count = 0;
    // Replaces the recorder with a hook that only counts atomically and answers with the
    // generation reached, so each thread can check its own call by the result. Installed before
    // any thread starts.
    lumora_host::set_extension_hook(
        [](void*, const lumora_host::ExtensionEntry& entry) {
            reached[entry.generation].fetch_add(1);
            return entry.generation;
        },
        nullptr);
    std::vector<std::thread> threads;
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &wrong] {
            // Threads 0 and 4 use selector 0, threads 1 and 5 selector 1, and so on, giving two
            // threads for each generation.
            const uint32_t selector = static_cast<uint32_t>(t % 4);
            for (int i = 0; i < kCalls; ++i) {
                if (utilTarsiInference(kRuntime, descriptor(selector)) != static_cast<int>(selector) + 4) ++wrong;
            }
        });
    }
    // The threads hold a reference to wrong and call through the hook, so all must have finished
    // before the hook is removed and the counts are read.
    for (std::thread& thread : threads) thread.join();
    lumora_host::set_extension_hook(nullptr, nullptr);
    EXPECT_EQ(wrong, 0);
    for (int generation = 4; generation < 8; ++generation) {
        // With 8 threads over 4 generations and 500 calls each, every count must be 2 * 500 =
        // 1000. The total also catches a call that was dropped or forwarded twice.
        EXPECT_EQ(reached[generation], kThreads / 4 * kCalls) << "generation " << generation;
    }
}

}  // namespace
}  // namespace lumora_test
