// A small library for the binary-interface checks to refuse: each
// LUMORA_FIXTURE_* definition gives it one of the faults they are there for;
// without one it has none. LUMORA_FIXTURE_ARCHIVE_MEMBER builds the member
// of a static archive that the archive-state fixture links.
#include <cstdlib>

#if defined(LUMORA_FIXTURE_ARCHIVE_MEMBER)

namespace {
int archive_count = 0;
}  // namespace

extern "C" int lumora_abi_fixture_archive_count() { return ++archive_count; }

#else

namespace {
// kTag is a tag as the library keeps its own: unoptimised, it is an object
// in .data.rel.ro, which is read-only once relocated.
constexpr const char* kTag = "lumoraFixture";
}  // namespace

extern "C" const char* lumora_abi_fixture() { return kTag; }

#if defined(LUMORA_FIXTURE_INITIALISER)
namespace {
const int kSeed = std::rand();  // computed when the library is loaded
}  // namespace
extern "C" int lumora_abi_fixture_seed() { return kSeed; }
#elif defined(LUMORA_FIXTURE_STATE)
extern "C" int lumora_abi_fixture_count() {
    static int count = 0;
    return ++count;
}
#elif defined(LUMORA_FIXTURE_ARCHIVE_STATE)
extern "C" int lumora_abi_fixture_archive_count();
extern "C" int lumora_abi_fixture_count() { return lumora_abi_fixture_archive_count(); }
#elif defined(LUMORA_FIXTURE_TEXT_RELOCATION)
// An absolute address inside the code, which the loader would have to write.
asm(".pushsection .text\n.balign 8\n.quad lumora_abi_fixture\n.popsection");
#endif

#endif
