// tflite_bench's threads table: the networks through the runtime calls
// (the engine the module's own choice, and where oneDNN is built each
// engine asked for) against XNNPACK and oneDNN built directly
// (tflite_xnnpack, tflite_onednn), at 1, 2 and 4 threads on four quiet
// CPUs, at 4 with another process busy on one of them, and at 4 asked on
// two of them against 2 there; then their loads against the creation of
// the chosen engine's floor.
#ifndef LUMORA_BENCH_TFLITE_THREADS_H
#define LUMORA_BENCH_TFLITE_THREADS_H

#include <string>
#include <vector>

#include "tflite_networks.h"

namespace tflite_bench {

// figureText() is value in format (which takes a width, then the value)
// at width, "-" where there is none; msText() and ratioText() are a
// table's figure of milliseconds or of a ratio.
std::string figureText(double value, const char* format, int width);
std::string msText(double ms);
std::string ratioText(double ratio);

// printThreadsAndLoads() prints the threads table and the loads of all,
// starting each side's processes; selfie is the selfie segmentation
// network's file, which the children load too.
void printThreadsAndLoads(const std::vector<Case>& all, const std::string& selfie);

}  // namespace tflite_bench

#endif  // LUMORA_BENCH_TFLITE_THREADS_H
