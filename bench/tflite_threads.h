// tflite_bench's threads table: the networks through the runtime calls
// against XNNPACK built directly (tflite_xnnpack), at 1, 2 and 4 threads on
// four quiet CPUs, at 4 with another process busy on one of them, and at 4
// asked on two of them against 2 there; then their loads.
#ifndef LUMORA_BENCH_TFLITE_THREADS_H
#define LUMORA_BENCH_TFLITE_THREADS_H

#include <string>
#include <vector>

#include "tflite_networks.h"

namespace tflite_bench {

// msText() and ratioText() are a table's figure of milliseconds or of a
// ratio, "-" where there is none.
std::string msText(double ms);
std::string ratioText(double ratio);

// printThreadsAndLoads() prints the threads table and the loads of all,
// starting each side's processes; selfie is the selfie segmentation
// network's file, which the children load too.
void printThreadsAndLoads(const std::vector<Case>& all, const std::string& selfie);

}  // namespace tflite_bench

#endif  // LUMORA_BENCH_TFLITE_THREADS_H
