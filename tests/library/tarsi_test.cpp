// The runtime calls: each exported call reaches its generation's entry point
// once, at every selector, with its arguments' exact bytes, or nothing, and
// the property gate starts the selected generation. The host extension
// library records the calls through its control interface.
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

#include "extension_fixtures.h"
#include "fixtures.h"
#include "lumora/log.h"
#include "lumora_host/properties_control.h"
#include "platform/android_log.h"
#include "platform/system_properties.h"

namespace lumora_test {
namespace {

using lumora_host::ExtensionCall;
using testing::ElementsAre;
using testing::IsEmpty;

// 0 to 3 index Targets, 4 is the first value past its end, and 0xFFFFFFFF would turn into -1 and
// slip under a bound checked in signed arithmetic.
constexpr uint32_t kSelectors[] = {0, 1, 2, 3, 4, 0xFFFFFFFF};
// What the recorder answers at each selector: failure codes that are not -1,
// and successes, all handed back as they are.
constexpr int kResults[] = {-22, 7, INT_MIN, 0, -1000, 0x7FFFFFFF};

// Targets[s] is the generation (4 to 7) whose namespace serves selector s,
// 0 where none does.
using Targets = std::array<int, 4>;
// Here selector s is served by generation s + 4, so 0 reaches 4 and 3 reaches 7.
constexpr Targets kAll{4, 5, 6, 7};
// The leading 0 means that selector 0 must call nothing and return -1.
constexpr Targets k5To7{0, 5, 6, 7};
constexpr Targets k7{0, 0, 0, 7};
// Selectors 2 and 3 both go to generation 6, the one place in these tables where a served selector
// does not map to itself plus 4.
constexpr Targets kVersion{4, 5, 6, 6};
// Support ends before the newest generation: selector 3 must fail just as selector 0 does.
constexpr Targets k5To6{0, 5, 6, 0};
constexpr Targets k6To7{0, 0, 6, 7};

// Every argument its own bytes. Pointers to records point at real records,
// which the stand-in reads; the other pointers are only handed on.
void* const kRuntime = distinct<void*>(0x10);
// distinct fills a value with rising bytes from the given start, as the record of bytes 1 to 24 in
// QoSOptionTest shows. With an 8-byte unsigned long, kIndex holds 0x18 to 0x1F, so a swapped,
// shortened or lost argument no longer matches.
const unsigned long kIndex = distinct<unsigned long>(0x18);
const void* const kInput = distinct<const void*>(0x20);
void* const kOutput = distinct<void*>(0x28);
const unsigned long kLength = distinct<unsigned long>(0x30);
const utilBufferAttribute kAttribute = distinct<utilBufferAttribute>(0x38);
const unsigned long kOffset = distinct<unsigned long>(0x3C);
const char* const kText = distinct<const char*>(0x44);
char* const kChars = distinct<char*>(0x4C);
// The pointer's value is only a byte pattern with no storage behind it, so nothing between the
// test and the recorder may read or write through it.
void** const kHandleOut = distinct<void**>(0x54);
unsigned long* const kSizeOut = distinct<unsigned long*>(0x5C);
unsigned int* const kUintOut = distinct<unsigned int*>(0x64);
unsigned char* const kByteOut = distinct<unsigned char*>(0x6C);
utilProfiledQoSData** const kQoSDataOut = distinct<utilProfiledQoSData**>(0x74);
const unsigned int kRank = distinct<unsigned int>(0x7C);
const int kInt = distinct<int>(0x80);
const long kLong = distinct<long>(0x84);
// A const object, because its address must have exactly the pointer-to-const type the create calls
// take; forward() refuses a conversion.
const utilEnvOptions kEnvOptions = distinct<utilEnvOptions>(0x90);
const utilQoSOptions kQoSOptions = distinct<utilQoSOptions>(0xA0);
// Not const, since the calls take a pointer to a writable record and forward() compares types
// exactly. Being a real object, it can also be read by the recorder.
utilRuntimeAPIDimensions gDimensions = distinct<utilRuntimeAPIDimensions>(0xB8);
utilFenceInfo gFence = distinct<utilFenceInfo>(0xE0);
utilTarsiVersion gVersion = distinct<utilTarsiVersion>(0xF0);
const unsigned long kFlags = distinct<unsigned long>(0x08);
const unsigned long kCount = distinct<unsigned long>(0x88);
// These bytes repeat those of kInput and its neighbours, which does no harm: the run call takes
// the request beside kRuntime only, whose bytes are 0x10 to 0x17.
const utilSyncInferenceRequest kSyncRequest = distinct<utilSyncInferenceRequest>(0x20);
const utilAsyncInferenceRequest kAsyncRequest = distinct<utilAsyncInferenceRequest>(0x90);

// Forwarded is one exported call as its caller made it.
struct Forwarded {
    std::vector<Bytes> arguments;  // those ahead of the descriptor
    int result;                    // 0 for utilTarsiRelease
    uintptr_t stack;               // the caller's stack pointer ahead of the call
};

// forward() calls exported with arguments, of exactly its parameter types,
// and the descriptor by value.
template <typename R, typename... P, typename... A>
Forwarded forward(R (*exported)(P...), const utilTarsiInfo& info, A... arguments) {
    // Without this check an int passed for an unsigned long would be converted silently at the
    // call. The bytes noted for it would then be 4 long where the entry point receives 8, and the
    // comparison would fail for a reason of the test's own making.
    static_assert(std::is_same_v<std::tuple<A..., utilTarsiInfo>, std::tuple<P...>>, "exact argument types");
    // The argument bytes and the stack pointer are taken before the call, so nothing the callee
    // does can alter what the test later expects.
    Forwarded forwarded{{bytesOf(arguments)...}, 0, stackPointer()};
    // A void call has no value to assign, so the branch is chosen at compile time and result keeps
    // its 0.
    if constexpr (std::is_void_v<R>) {
        exported(arguments..., info);
    } else {
        forwarded.result = exported(arguments..., info);
    }
    return forwarded;
}

// decltype does not evaluate its operand, so nothing is released here; only the return type is
// examined.
static_assert(std::is_void_v<decltype(utilTarsiRelease(nullptr, utilTarsiInfo{}))>, "release returns nothing");
static_assert(std::is_void_v<decltype(utilTarsiRuntimeV2Release(nullptr, utilTarsiInfo{}))>,
              "V2 release returns nothing");

// One row describes one exported call: the entry point it must reach, the generation for each
// selector and how to make the call. DispatchTest sweeps all of kSelectors over each row.
struct DispatchCase {
    const char* exported;
    const char* function;  // the entry point in the selected namespace
    Targets targets;
    // A lambda without captures converts to this pointer type, which lets calls with very
    // different signatures share one table.
    Forwarded (*call)(const utilTarsiInfo&);
    // False for the two release calls, whose Forwarded::result stays 0 and is not compared.
    bool has_result = true;
    bool converts_for_4x = false;  // 4.x receives its own record as argument 1
};

// Failure output then shows the exported name instead of the row's raw bytes.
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
         // Two unsigned longs, the index and the length, stand on either side of the pointer;
         // their differing bytes reveal an exchange of the two.
         return forward(&utilTarsiSetInput, i, kRuntime, kIndex, kInput, kLength, kAttribute);
     }},
    {"utilTarsiSetSingleInput", "TarsiRuntime_setSingleInput", kAll,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiSetSingleInput, i, kRuntime, kInput, kLength, kAttribute);
     }},
    {"utilTarsiSetOffsetedInput", "TarsiRuntime_setOffsetedInput", k5To7,
     [](const utilTarsiInfo& i) {
         // Six arguments fill the integer registers of the x86-64 System V convention, so the
         // descriptor pointer, the seventh for the entry point, travels on the stack.
         return forward(&utilTarsiSetOffsetedInput, i, kRuntime, kIndex, kInput, kLength, kAttribute, kOffset);
     }},
    {"utilTarsiSetOutput", "TarsiRuntime_setOutput", kAll,
     [](const utilTarsiInfo& i) {
         // This has the same shape as the input call, so a mix-up of the two shows only in the
         // recorded function name and in the bytes of kOutput.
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
         // The address of a real record is passed, since the recorder reads what this pointer
         // refers to.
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

// Written from the published table of the V2 calls. The create calls carry a
// count other than 0 here, which goes on unchanged.
const DispatchCase kV2DispatchCases[] = {
    {"utilTarsiRuntimeV2Create", "TarsiRuntimeV2_create", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2Create, i, kText, kFlags, kHandleOut, kCount); }},
    {"utilTarsiRuntimeV2CreateWithOptions", "TarsiRuntimeV2_create_with_options", k5To7,
     [](const utilTarsiInfo& i) {
         // kText already serves as the first string, so the options string borrows the bytes of
         // kChars. The cast gives it the exact const char* type that forward() insists on.
         return forward(&utilTarsiRuntimeV2CreateWithOptions, i, kText, kFlags, kHandleOut, kCount,
                        static_cast<const char*>(kChars));
     }},
    {"utilTarsiRuntimeV2CreateFromBuffer", "TarsiRuntimeV2_createFromBuffer", k5To7,
     [](const utilTarsiInfo& i) {
         // Length, flags and count share one type, so only their differing bytes can show that two
         // of them were exchanged.
         return forward(&utilTarsiRuntimeV2CreateFromBuffer, i, kInput, kLength, kFlags, kHandleOut, kCount);
     }},
    {"utilTarsiRuntimeV2CreateFromBuffer_with_options", "TarsiRuntimeV2_createFromBuffer_with_options", k5To7,
     [](const utilTarsiInfo& i) {
         // With a buffer in place of the first string, kText is free to be the options string and
         // needs no cast.
         return forward(&utilTarsiRuntimeV2CreateFromBuffer_with_options, i, kInput, kLength, kFlags, kHandleOut,
                        kCount, kText);
     }},
    {"utilTarsiRuntimeV2Release", "TarsiRuntimeV2_release", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2Release, i, kRuntime); }, false},
    {"utilTarsiRuntimeV2Run", "TarsiRuntimeV2_run", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2Run, i, kRuntime, kSyncRequest); }},
    {"utilTarsiRuntimeV2Enqueue", "TarsiRuntimeV2_enqueue", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2Enqueue, i, kRuntime, kAsyncRequest, kSizeOut); }},
    {"utilTarsiRuntimeV2GetInputNumber", "TarsiRuntimeV2_getInputNumber", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2GetInputNumber, i, kRuntime, kSizeOut); }},
    {"utilTarsiRuntimeV2GetOutputNumber", "TarsiRuntimeV2_getOutputNumber", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2GetOutputNumber, i, kRuntime, kSizeOut); }},
    {"utilTarsiRuntimeV2GetInputRank", "TarsiRuntimeV2_getInputRank", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2GetInputRank, i, kRuntime, kIndex, kUintOut); }},
    {"utilTarsiRuntimeV2GetOutputRank", "TarsiRuntimeV2_getOutputRank", k7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2GetOutputRank, i, kRuntime, kIndex, kUintOut); }},
    {"utilTarsiRuntimeV2GetInputSize", "TarsiRuntimeV2_getInputSize", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2GetInputSize, i, kRuntime, kIndex, kSizeOut); }},
    {"utilTarsiRuntimeV2GetOutputSize", "TarsiRuntimeV2_getOutputSize", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2GetOutputSize, i, kRuntime, kIndex, kSizeOut); }},
    {"utilTarsiRuntimeV2GetInputPaddedSize", "TarsiRuntimeV2_getInputPaddedSize", k5To7,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiRuntimeV2GetInputPaddedSize, i, kRuntime, kIndex, kSizeOut);
     }},
    {"utilTarsiRuntimeV2GetOutputPaddedSize", "TarsiRuntimeV2_getOutputPaddedSize", k5To7,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiRuntimeV2GetOutputPaddedSize, i, kRuntime, kIndex, kSizeOut);
     }},
    {"utilTarsiRuntimeV2GetInputPaddedDimensions", "TarsiRuntimeV2_getInputPaddedDimensions", k5To7,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiRuntimeV2GetInputPaddedDimensions, i, kRuntime, kIndex, &gDimensions);
     }},
    {"utilTarsiRuntimeV2GetOutputPaddedDimensions", "TarsiRuntimeV2_getOutputPaddedDimensions", k5To7,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiRuntimeV2GetOutputPaddedDimensions, i, kRuntime, kIndex, &gDimensions);
     }},
    {"utilTarsiRuntimeV2SetInputShape", "TarsiRuntimeV2_setInputShape", k6To7,
     [](const utilTarsiInfo& i) {
         // The classic utilTarsiSetInputShape is served from selector 1 on, but this call only
         // from 2. At selector 1 it must return -1 and reach nothing.
         return forward(&utilTarsiRuntimeV2SetInputShape, i, kRuntime, kIndex, kUintOut, kRank);
     }},
    // No 4.x record to build: 5.x to 7.x receive the caller's own pointer.
    {"utilTarsiRuntimeV2SetQoSOption", "TarsiRuntimeV2_setQoSOption", k5To7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2SetQoSOption, i, kRuntime, &kQoSOptions); }},
    {"utilTarsiRuntimeV2SetQoS", "TarsiRuntimeV2_setQoS", k7,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2SetQoS, i, kRuntime, kInt, kLong); }},
    {"utilTarsiRuntimeV2GetProfiledQoSData", "TarsiRuntimeV2_getProfiledQoSData", k5To7,
     [](const utilTarsiInfo& i) {
         return forward(&utilTarsiRuntimeV2GetProfiledQoSData, i, kRuntime, kQoSDataOut, kByteOut);
     }},
    {"utilTarsiRuntimeV2GetMetadataInfo", "TarsiRuntimeV2_getMetadataInfo", k5To6,
     [](const utilTarsiInfo& i) { return forward(&utilTarsiRuntimeV2GetMetadataInfo, i, kRuntime, kText, kSizeOut); }},
    {"utilTarsiRuntimeV2GetMetadata", "TarsiRuntimeV2_getMetadata", k5To6,
     [](const utilTarsiInfo& i) {
         // Selector 3 has no entry point for this call although the classic utilTarsiGetMetadata
         // does reach generation 7 there.
         return forward(&utilTarsiRuntimeV2GetMetadata, i, kRuntime, kText, kChars, kLength);
     }},
};

class DispatchTest : public testing::TestWithParam<DispatchCase> {};

TEST_P(DispatchTest, EachSelectorReachesItsGenerationOnceOrNothing) {
    const DispatchCase& c = GetParam();
    // s walks kSelectors and kResults side by side, so both arrays must keep the same length.
    for (size_t s = 0; s < std::size(kSelectors); ++s) {
        const uint32_t selector = kSelectors[s];
        SCOPED_TRACE("selector " + std::to_string(selector));
        // Selectors past the table count as unserved: 4 and 0xFFFFFFFF give target 0 without
        // indexing out of bounds.
        const int target = selector < c.targets.size() ? c.targets[selector] : 0;

        // A new recorder for each selector keeps the calls of earlier passes out of the count
        // below.
        ExtensionRecorder recorder;
        recorder.result = kResults[s];
        // The hook overwrites the descriptor it is handed, which makes a forwarder that passes on
        // the caller's own object show up as changed bytes in info.
        recorder.onCall = scribbleDescriptor;
        const utilTarsiInfo info = descriptor(selector);
        // Taken before the call, as the reference both for the caller's object afterwards and for
        // the record the entry point saw.
        const Bytes caller_descriptor = bytesOf(info);
        const Forwarded forwarded = c.call(info);
        const std::vector<ExtensionCall> calls = recorder.calls();

        // What the extension library writes reaches the call's copy only.
        EXPECT_EQ(bytesOf(info), caller_descriptor);
        if (target == 0) {
            EXPECT_THAT(calls, IsEmpty());
            // The release calls have no return value, so for them the absence of a recorded call
            // is the whole check.
            if (c.has_result) {
                EXPECT_EQ(forwarded.result, -1);
            }
            continue;
        }
        // A fatal check, because calls[0] is read right after it; it also catches a call forwarded
        // twice.
        ASSERT_EQ(calls.size(), 1u);
        const ExtensionCall& call = calls[0];
        EXPECT_EQ(call.generation, target);
        EXPECT_EQ(call.function, c.function);
        // The extra argument is the pointer to the descriptor, which comes last. The check is
        // fatal so that the loop cannot index past the recorded arguments.
        ASSERT_EQ(call.arguments.size(), forwarded.arguments.size() + 1);
        for (size_t a = 0; a < forwarded.arguments.size(); ++a) {
            // At generation 4 this argument points at a newly built record, so its address cannot
            // match the caller's. QoSOptionTest checks that record's contents.
            if (c.converts_for_4x && target == 4 && a == 1) continue;
            EXPECT_EQ(call.arguments[a].bytes, forwarded.arguments[a]) << "argument " << a;
        }
        // The descriptor pointer is the call's copy, holding the caller's bytes.
        EXPECT_NE(call.arguments.back().bytes, bytesOf(&info));
        // Matching the original bytes here means the record was taken before the hook scribbled
        // over the copy.
        EXPECT_EQ(call.arguments.back().record, caller_descriptor);
        // Where the macro is nonzero, the position of the copy does not tell who made it, so only
        // its contents are checked.
        if (!LUMORA_TEST_COPIES_BY_VALUE_ARGUMENTS) {
            // It lies in the caller's frame, where the call's copy is made;
            // a copy made by the forwarder would lie in its own frame, below.
            uintptr_t pointer;
            // The recorded argument is a run of bytes, so it is copied into an integer instead of
            // being read through a cast pointer.
            memcpy(&pointer, call.arguments.back().bytes.data(), sizeof pointer);
            // The stack grows downwards. Arguments pushed for the call may lie up to
            // kStackArgumentsPushed below the pointer noted beforehand, and the frame of the
            // called function starts lower still.
            EXPECT_GE(pointer, forwarded.stack - kStackArgumentsPushed);
            // 64 KiB leaves ample room for the caller's own frame and still rules out a copy
            // placed far from it, such as on the heap.
            EXPECT_LT(pointer, forwarded.stack + 0x10000);
        }
        if (c.has_result) {
            EXPECT_EQ(forwarded.result, kResults[s]);
        }
    }
}

// GoogleTest accepts only letters, digits and underscores in a parameter name and needs each one
// to be unique within the suite; the exported identifiers meet both rules.
std::string exportedName(const testing::TestParamInfo<DispatchCase>& info) { return info.param.exported; }

INSTANTIATE_TEST_SUITE_P(ClassicCalls, DispatchTest, testing::ValuesIn(kDispatchCases), exportedName);
INSTANTIATE_TEST_SUITE_P(V2Calls, DispatchTest, testing::ValuesIn(kV2DispatchCases), exportedName);

// CreateCall makes one V2 create call with the given count, every other
// unsigned long 0, and tells where its count goes.
struct CreateCall {
    const char* exported;
    Forwarded (*call)(const utilTarsiInfo&, unsigned long count);
    // Counts from 0 within Forwarded::arguments. With a string, flags and a handle pointer ahead
    // of it the count is number 3; the buffer calls add a length, which makes it 4.
    size_t count_index;
};

// Names the call under test in failure output.
void PrintTo(const CreateCall& c, std::ostream* os) { *os << c.exported; }

const CreateCall kCreateCalls[] = {
    {"utilTarsiRuntimeV2Create",
     [](const utilTarsiInfo& i, unsigned long count) {
         // The suffix matters: a plain 0 would be deduced as int and stopped by the exact-type
         // check in forward().
         return forward(&utilTarsiRuntimeV2Create, i, kText, 0ul, kHandleOut, count);
     },
     3},
    {"utilTarsiRuntimeV2CreateWithOptions",
     [](const utilTarsiInfo& i, unsigned long count) {
         return forward(&utilTarsiRuntimeV2CreateWithOptions, i, kText, 0ul, kHandleOut, count,
                        static_cast<const char*>(kChars));
     },
     3},
    {"utilTarsiRuntimeV2CreateFromBuffer",
     [](const utilTarsiInfo& i, unsigned long count) {
         // Length and flags are both 0 here, so a default applied to the wrong unsigned long would
         // turn one of them into 2048.
         return forward(&utilTarsiRuntimeV2CreateFromBuffer, i, kInput, 0ul, 0ul, kHandleOut, count);
     },
     4},
    {"utilTarsiRuntimeV2CreateFromBuffer_with_options",
     [](const utilTarsiInfo& i, unsigned long count) {
         // The options string follows the count, so a changed count must leave the argument after
         // it intact too.
         return forward(&utilTarsiRuntimeV2CreateFromBuffer_with_options, i, kInput, 0ul, 0ul, kHandleOut, count,
                        kText);
     },
     4},
};

class CreateCountTest : public testing::TestWithParam<CreateCall> {};

TEST_P(CreateCountTest, ZeroBecomesTheDefaultAndEveryOtherArgumentGoesOnAsGiven) {
    const CreateCall& c = GetParam();
    const struct {
        // Only 0 is replaced, by 2048. The neighbours 1 and 2047 show that small counts are not
        // raised to the default, and 4096 and ULONG_MAX that large ones are not lowered to it.
        unsigned long given, received;
    } kCounts[] = {{0, 2048}, {1, 1}, {2047, 2047}, {2048, 2048}, {4096, 4096}, {ULONG_MAX, ULONG_MAX}};
    // These are the selectors at which the four create calls have an entry point.
    for (uint32_t selector = 1; selector <= 3; ++selector) {
        for (const auto& count : kCounts) {
            SCOPED_TRACE("selector " + std::to_string(selector) + ", count " + std::to_string(count.given));
            ExtensionRecorder recorder;
            // A value other than 0 and -1, so that it can only have come back from the recorder.
            recorder.result = 41;
            Forwarded forwarded = c.call(descriptor(selector), count.given);
            EXPECT_EQ(forwarded.result, 41);
            const std::vector<ExtensionCall> calls = recorder.calls();
            ASSERT_EQ(calls.size(), 1u);
            // Selector 1 reaches generation 5, 2 reaches 6 and 3 reaches 7.
            EXPECT_EQ(calls[0].generation, static_cast<int>(selector) + 4);
            // What the runtime must receive: the caller's arguments, the
            // count defaulted, the zeros in the other unsigned longs kept.
            forwarded.arguments[c.count_index] = bytesOf(count.received);
            // The descriptor pointer accounts for the extra argument; a mismatch stops the test
            // before the loop reads past the end.
            ASSERT_EQ(calls[0].arguments.size(), forwarded.arguments.size() + 1);
            for (size_t a = 0; a < forwarded.arguments.size(); ++a) {
                EXPECT_EQ(calls[0].arguments[a].bytes, forwarded.arguments[a]) << "argument " << a;
            }
        }
    }
}

TEST_P(CreateCountTest, UnservedSelectorsCallNothingWhateverTheCount) {
    const CreateCall& c = GetParam();
    // Selector 0 belongs to generation 4, which has no V2 create calls; the other two lie beyond
    // the table.
    for (const uint32_t selector : {0u, 4u, 0xFFFFFFFFu}) {
        // 0 takes the defaulting path and 1 does not, and neither may lead to a call.
        for (const unsigned long count : {0ul, 1ul}) {
            SCOPED_TRACE("selector " + std::to_string(selector) + ", count " + std::to_string(count));
            ExtensionRecorder recorder;
            recorder.result = 41;
            // The recorder would have answered 41, so -1 must come from the front itself.
            EXPECT_EQ(c.call(descriptor(selector), count).result, -1);
            EXPECT_THAT(recorder.calls(), IsEmpty());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(V2Creates, CreateCountTest, testing::ValuesIn(kCreateCalls),
                         [](const testing::TestParamInfo<CreateCall>& info) {
                             // The row holds a C string, while the name generator has to return a
                             // std::string.
                             return std::string(info.param.exported);
                         });

// The requests travel by value: the runtime gets a copy of the caller's
// bytes, and what it writes into that copy never reaches the caller. On
// aarch64 the 32-byte request goes by reference to a copy and the 16-byte
// one in registers; on x86-64 both go on the stack.
TEST(RequestTest, RuntimesWorkOnTheirOwnCopiesOfTheRequests) {
    for (uint32_t selector = 1; selector <= 3; ++selector) {
        SCOPED_TRACE("selector " + std::to_string(selector));
        ExtensionRecorder recorder;
        recorder.result = 3;
        // Holds addresses only. The copies behind them are gone once the calls return, so these
        // may be compared but not read.
        std::vector<void*> received;
        recorder.onCall = [&](const lumora_host::ExtensionEntry& entry) {
            // A run reaches the entry point with three arguments: runtime, request and descriptor.
            // An enqueue has a fourth for the job, so the count tells which request size may be
            // overwritten.
            const size_t size =
                entry.argument_count == 3 ? sizeof(utilSyncInferenceRequest) : sizeof(utilAsyncInferenceRequest);
            received.push_back(entry.arguments[1]);
            // 0xEE occurs in neither request, so a write that reached the caller's object would
            // change its bytes.
            memset(entry.arguments[1], 0xEE, size);
        };
        // Local copies give the test caller-side objects whose addresses and contents can be
        // checked after the calls.
        utilSyncInferenceRequest sync = kSyncRequest;
        utilAsyncInferenceRequest async = kAsyncRequest;
        unsigned long job = 0;

        EXPECT_EQ(utilTarsiRuntimeV2Run(kRuntime, sync, descriptor(selector)), 3);
        EXPECT_EQ(utilTarsiRuntimeV2Enqueue(kRuntime, async, &job, descriptor(selector)), 3);

        const std::vector<ExtensionCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 2u);
        // The recorder holds the bytes as they arrived, before the hook overwrote the copy.
        EXPECT_EQ(calls[0].arguments[1].bytes, bytesOf(kSyncRequest));
        EXPECT_EQ(calls[1].arguments[1].bytes, bytesOf(kAsyncRequest));
        // The job pointer is not copied or replaced: the runtime receives the address of the
        // caller's own variable.
        EXPECT_EQ(calls[1].arguments[2].bytes, bytesOf(&job));
        ASSERT_EQ(received.size(), 2u);
        // The request the runtime worked on must not be the caller's object, even though it began
        // with the same bytes.
        EXPECT_NE(received[0], static_cast<void*>(&sync));
        EXPECT_NE(received[1], static_cast<void*>(&async));
        // The caller's requests still hold their first bytes after the hook has overwritten what
        // it was given.
        EXPECT_EQ(bytesOf(sync), bytesOf(kSyncRequest));
        EXPECT_EQ(bytesOf(async), bytesOf(kAsyncRequest));
    }
}

// The property that utilTarsiInit reads; its value as an int decides whether a generation is
// started.
constexpr const char* kNnSupport = "ro.vendor.kpx_nn_support";

// BindingTest records the log and the extension library, with the property
// store emptied.
class BindingTest : public testing::Test {
protected:
    // Clearing the store first makes "absent" a real starting state for the cases that set no
    // property.
    void SetUp() override { lumora_host::clear_properties(); }
    void TearDown() override { lumora_host::clear_properties(); }

    // Builds the whole expected journal, so a missing, extra or reordered event fails the
    // comparison. For 12 the text is "kpx_nn_support is 12" and a newline, first in the Android
    // log and then in the second sink.
    static std::vector<LogEvent> supportLine(int value) {
        const std::string text = "kpx_nn_support is " + std::to_string(value) + "\n";
        return {androidLog(ANDROID_LOG_DEBUG, "utilTarsi", text), writeLog(UTIL_MODULE_PLATFORM, "utilTarsi", 5, text)};
    }

    // Declared ahead of settings_, which holds its address: members are built in this order and
    // destroyed in reverse, so the journal outlives its user.
    Journal journal_;
    // Level 5 with both sinks on lets the debug line through to each of them, which supportLine
    // relies on.
    LoggerSettings settings_{5, kAllModules, kBothSinks, &journal_};
    ExtensionRecorder recorder_;
};

// A row joins a property value and a selector to the number that must be logged and the generation
// that must start. Generation 0 stands for a refused start, whether the value or the selector
// caused it.
struct GateCase {
    const char* name;
    const char* property;  // null: absent
    uint32_t selector;
    int logged;      // the value in the debug line
    int generation;  // whose utilTarsiExtInit is called, 0 for none
};

void PrintTo(const GateCase& c, std::ostream* os) { *os << c.name; }

// BindingTest already derives from testing::Test, so only the parameter interface is added;
// TestWithParam would bring in a second Test base.
class PropertyGateTest : public BindingTest, public testing::WithParamInterface<GateCase> {};

TEST_P(PropertyGateTest, LogsTheValueThenStartsTheSelectedGenerationOrNothing) {
    const GateCase& c = GetParam();
    // A null property is left unset, which is a different case from setting the empty string.
    if (c.property) {
        ASSERT_EQ(__system_property_set(kNnSupport, c.property), 0);
    }
    // Neither 0 nor -1, so finding it in the result proves that the extension's answer was handed
    // back.
    recorder_.result = 0x5EED;
    recorder_.onCall = scribbleDescriptor;
    // Not const, because utilTarsiInit takes a pointer through which the extension library may
    // write.
    utilTarsiInfo info = descriptor(c.selector);
    const Bytes before = bytesOf(info);

    const int result = utilTarsiInit(&info);

    // The line is due in every case, also when nothing is started, and it shows the parsed number
    // instead of the property's text.
    EXPECT_EQ(journal_.events(), supportLine(c.logged));
    const std::vector<ExtensionCall> calls = recorder_.calls();
    // Two paths end here: a value that parses to 0, such as "abc", and a nonzero value with a
    // selector past 3. The case OneSelector4 logs 1 and still returns -1.
    if (c.generation == 0) {
        EXPECT_EQ(result, -1);
        EXPECT_THAT(calls, IsEmpty());
        // A refused start must leave the caller's descriptor as it was.
        EXPECT_EQ(bytesOf(info), before);
        return;
    }
    EXPECT_EQ(result, 0x5EED);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].generation, c.generation);
    EXPECT_EQ(calls[0].function, "utilTarsiExtInit");
    // The caller's own descriptor, which the extension library may fill in.
    ASSERT_EQ(calls[0].arguments.size(), 1u);
    // The opposite of DispatchTest, where the pointer must differ: here the entry point gets the
    // address of the caller's object itself.
    EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(&info));
    EXPECT_EQ(calls[0].arguments[0].record, before);
    // The hook's scribbling has to be visible in the caller's object, which proves that no copy
    // stood in between.
    EXPECT_NE(bytesOf(info), before);
    // The selector field must come through with its value, so that later calls with this
    // descriptor still go to the same generation.
    EXPECT_EQ(info.generation, c.selector);
}

// A nonzero value opens the gate whatever its sign, so "-3" at selector 0 starts generation 4.
// Text is read up to the first character that is not part of the number: " \t+12abc" skips the
// blanks, takes the sign and yields 12.
INSTANTIATE_TEST_SUITE_P(Values, PropertyGateTest,
                         testing::Values(GateCase{"Absent", nullptr, 2, 0, 0}, GateCase{"Empty", "", 2, 0, 0},
                                         GateCase{"Zero", "0", 2, 0, 0}, GateCase{"NotANumber", "abc", 1, 0, 0},
                                         GateCase{"OneSelector2", "1", 2, 1, 6},
                                         GateCase{"NegativeSelector0", "-3", 0, -3, 4},
                                         GateCase{"OneSelector4", "1", 4, 1, 0},
                                         GateCase{"OneAllSelectorBits", "1", 0xFFFFFFFF, 1, 0},
                                         GateCase{"SpacesSignAndTrailingText", " \t+12abc", 3, 12, 7},
                                         // beyond int the value is clamped, not wrapped to 0 or undefined
                                         GateCase{"AboveIntRange", "99999999999", 1, INT_MAX, 5},
                                         GateCase{"BelowIntRange", "-99999999999", 3, INT_MIN, 7}),
                         caseName);

TEST_F(BindingTest, InitWithoutDescriptorLogsThenFailsWithoutCalling) {
    // The gate is open, so the missing descriptor is the only reason left for the failure.
    ASSERT_EQ(__system_property_set(kNnSupport, "1"), 0);
    EXPECT_EQ(utilTarsiInit(nullptr), -1);
    // The line appears even for a null descriptor, so the property is read and logged before the
    // pointer is tested.
    EXPECT_EQ(journal_.events(), supportLine(1));
    EXPECT_THAT(recorder_.calls(), IsEmpty());
}

TEST_F(BindingTest, UnInitWithoutDescriptorFailsWithoutCalling) {
    EXPECT_EQ(utilTarsiUnInit(nullptr), -1);
    EXPECT_THAT(recorder_.calls(), IsEmpty());
    // Stopping writes no log line, unlike utilTarsiInit, which logs before it fails.
    EXPECT_THAT(journal_.events(), IsEmpty());
}

TEST_F(BindingTest, UnInitIgnoresThePropertyAndStopsTheSelectedGeneration) {
    // One entry for each of kSelectors, 0 where no generation is served; the last two belong to 4
    // and 0xFFFFFFFF.
    constexpr int kTargets[] = {4, 5, 6, 7, 0, 0};
    for (size_t s = 0; s < std::size(kSelectors); ++s) {
        SCOPED_TRACE("selector " + std::to_string(kSelectors[s]));
        // A recorder for each pass starts with no calls. The property stays unset throughout, a
        // state in which utilTarsiInit would refuse to start anything.
        ExtensionRecorder recorder;
        recorder.result = kResults[s];
        utilTarsiInfo info = descriptor(kSelectors[s]);
        const Bytes before = bytesOf(info);

        const int result = utilTarsiUnInit(&info);

        const std::vector<ExtensionCall> calls = recorder.calls();
        if (kTargets[s] == 0) {
            // The answer set in the recorder is not used here; -1 comes from the front because the
            // selector has no generation.
            EXPECT_EQ(result, -1);
            EXPECT_THAT(calls, IsEmpty());
            continue;
        }
        EXPECT_EQ(result, kResults[s]);
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].generation, kTargets[s]);
        EXPECT_EQ(calls[0].function, "utilTarsiExtUnInit");
        ASSERT_EQ(calls[0].arguments.size(), 1u);
        // As with utilTarsiInit, the entry point receives the caller's own descriptor and not a
        // copy of it.
        EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(&info));
        EXPECT_EQ(calls[0].arguments[0].record, before);
    }
    // Checked once after the loop, so it covers all six passes.
    EXPECT_THAT(journal_.events(), IsEmpty());
}

TEST(QoSOptionTest, FourXGetsItsOwnRecordBuiltFromTheFirstSixteenBytes) {
    const utilQoSOptions options = distinct<utilQoSOptions>(1);  // bytes 1 to 24
    ExtensionRecorder recorder;
    recorder.result = -9;

    // Selector 0 leads to generation 4, the only one for which the options are rebuilt.
    EXPECT_EQ(utilTarsiSetQoSOption(kRuntime, &options, descriptor(0)), -9);

    const std::vector<ExtensionCall> calls = recorder.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].generation, 4);
    ASSERT_EQ(calls[0].arguments.size(), 3u);
    EXPECT_EQ(calls[0].arguments[0].bytes, bytesOf(kRuntime));
    // The entry point must be given the new record, not the address of the caller's options.
    EXPECT_NE(calls[0].arguments[1].bytes, bytesOf(&options));
    // Source offsets 0 to 8 keep their place, offset 9 becomes 0, and offsets 12 to 15, holding 13
    // to 16, move down to 10 to 13. The values 10 to 12 and 17 to 24 are dropped and the rest of
    // the record is zero.
    EXPECT_THAT(calls[0].arguments[1].record,
                ElementsAre(1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 13, 14, 15, 16, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
    // The conversion must not work in place, so the caller's options are compared with a freshly
    // made copy of their first contents.
    EXPECT_EQ(bytesOf(options), bytesOf(distinct<utilQoSOptions>(1)));
}

TEST(QoSOptionTest, NullOptionsReachEveryGenerationAsNull) {
    // Selector 0 matters most: the conversion for generation 4 must pass a null on instead of
    // building a record from it.
    for (uint32_t selector = 0; selector < 4; ++selector) {
        SCOPED_TRACE("selector " + std::to_string(selector));
        ExtensionRecorder recorder;
        recorder.result = 5;
        EXPECT_EQ(utilTarsiSetQoSOption(kRuntime, nullptr, descriptor(selector)), 5);
        const std::vector<ExtensionCall> calls = recorder.calls();
        ASSERT_EQ(calls.size(), 1u);
        EXPECT_EQ(calls[0].generation, static_cast<int>(selector) + 4);
        ASSERT_EQ(calls[0].arguments.size(), 3u);
        // The cast makes this a null of pointer type, the same kind of value as the recorded
        // argument.
        EXPECT_EQ(calls[0].arguments[1].bytes, bytesOf(static_cast<const void*>(nullptr)));
    }
}

// The front keeps no state and takes no lock, so calls on many threads each
// reach their own generation (the sanitizer legs watch for races).
TEST(ConcurrencyTest, CallsOnManyThreadsEachReachTheirGeneration) {
    constexpr int kThreads = 8;
    constexpr int kCalls = 500;
    // Static, so that the hook, a lambda without captures, can reach it. The generation is the
    // index directly, which leaves slots 0 to 3 unused.
    static std::atomic<int> reached[8];
    // Static counters keep their values when the test is repeated in one process, so they start
    // again from 0 here.
    for (auto& count : reached) count = 0;
    lumora_host::set_extension_hook(
        [](void*, const lumora_host::ExtensionEntry& entry) {
            reached[entry.generation].fetch_add(1);
            // Answering with the generation lets each thread check that its own call, and not just
            // the totals, went to the right place.
            return entry.generation;
        },
        nullptr);
    std::vector<std::thread> threads;
    // Threads count their mismatches here and the main thread makes the single check after the
    // joins.
    std::atomic<int> wrong{0};
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop goes on changing it; wrong may be captured by
        // reference because the joins below come before it goes out of scope.
        threads.emplace_back([t, &wrong] {
            // Eight threads over four selectors puts two threads on each generation, so calls to
            // the same entry point overlap as well.
            const uint32_t selector = static_cast<uint32_t>(t % 4);
            for (int i = 0; i < kCalls; ++i) {
                if (utilTarsiInference(kRuntime, descriptor(selector)) != static_cast<int>(selector) + 4) ++wrong;
            }
        });
    }
    // Joining must come before the hook is removed, or calls still under way would miss it and
    // upset the totals.
    for (std::thread& thread : threads) thread.join();
    lumora_host::set_extension_hook(nullptr, nullptr);
    EXPECT_EQ(wrong, 0);
    for (int generation = 4; generation < 8; ++generation) {
        // Two threads of 500 calls give 1000 for each generation; a lost or misdirected call
        // changes at least one total.
        EXPECT_EQ(reached[generation], kThreads / 4 * kCalls) << "generation " << generation;
    }
}

}  // namespace
}  // namespace lumora_test
