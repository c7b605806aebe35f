// The usage snippets of docs/using.md, one function (or two) per family, each
// in a file of its own under examples/snippets/ and copied from there into
// the page, which a test holds to these files.
#ifndef LUMORA_EXAMPLES_SNIPPETS_H
#define LUMORA_EXAMPLES_SNIPPETS_H

#include <cstdint>
#include <vector>

#include "algorithm.h"

void logFrame(int frame, float ms, const char* path);                  // log.cpp
void denoiseTraced(int request);                                        // trace.cpp
int blurOnPool(std::vector<Strip>& strips);                             // tpq.cpp
float timedRun();                                                       // system.cpp
void boostedRun();                                                      // powerperf.cpp
int runNetwork(const void* model, unsigned long model_size, const void* input, unsigned long input_size,
               void* output, unsigned long output_size);               // tarsi.cpp
bool fillFrame(int width, int height);                                  // buffer.cpp
int dumpFrame(const void* bytes, uint64_t size);                        // buffer.cpp

#endif  // LUMORA_EXAMPLES_SNIPPETS_H
