// Runs every snippet of docs/using.md once, so that a snippet that compiles
// but no longer works fails its test: exit status 0 when each did what it
// says.
#include <cstdio>
#include <vector>

#include "snippets.h"

namespace {

int failures = 0;

void expect(bool ok, const char* what) {
    if (!ok) {
        fprintf(stderr, "lumora_snippets: %s failed\n", what);
        ++failures;
    }
}

}  // namespace

int main() {
    logFrame(1, 2.5f, "missing.raw");
    denoiseTraced(7);

    std::vector<Strip> strips(8, Strip{std::vector<uint8_t>{0, 255, 0, 255}});
    expect(blurOnPool(strips) == 0, "blurOnPool");
    for (const Strip& strip : strips) expect(strip.rows[1] != 255, "a strip's blur");

    expect(timedRun() >= 0, "timedRun");
    boostedRun();

    const std::vector<uint8_t> model(16);
    const std::vector<uint8_t> input(16, 42);
    std::vector<uint8_t> output(16);
    expect(runNetwork(model.data(), model.size(), input.data(), input.size(), output.data(), output.size()) == 0,
           "runNetwork");

    expect(fillFrame(64, 48), "fillFrame");
    expect(dumpFrame(input.data(), input.size()) == 0, "dumpFrame");
    return failures == 0 ? 0 : 1;
}
