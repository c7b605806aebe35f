// tflite_bench's camera networks: the networks of the reference tests
// (MediaPipe's, where the reference's downloads are) through the module's
// calls, its own choice of engine against each engine asked for.
#ifndef LUMORA_BENCH_TFLITE_CAMERA_H
#define LUMORA_BENCH_TFLITE_CAMERA_H

#include <string>

namespace tflite_bench {

// measureCameraNetworks() prints the camera networks found in npm_dir (a
// node_modules folder), each output's largest difference from XNNPACK's,
// and adds their summary rows; false where the module's own choice or
// XNNPACK does not run one.
bool measureCameraNetworks(const std::string& npm_dir);

}  // namespace tflite_bench

#endif  // LUMORA_BENCH_TFLITE_CAMERA_H
