// The cases the runtime module is held to TensorFlow Lite's own runtime on:
// a table of one-operator models, float and 8-bit, of every operator the
// module accepts, with the options at their edges, and the camera networks
// of MediaPipe's npm packages on a photo. write_reference_cases writes them
// for the reference runner; reference_test runs them on the module.
#ifndef LUMORA_TESTS_REFERENCE_CASES_H
#define LUMORA_TESTS_REFERENCE_CASES_H

#include <cstdint>
#include <string>
#include <vector>

namespace lumora_reference {

// How near a module's output must come to the reference's, element by
// element: |got - reference| <= absolute + relative * |reference| for
// float32, where absolute is scaled by the output's largest magnitude for a
// network (whose outputs may be logits of four digits); quanta steps for an
// 8-bit output; int32 alike.
struct Tolerance {
    double absolute;
    double relative;
    int quanta;
    bool scaled;  // absolute is times max(1, the largest |reference| of the output)
};

// One case: its name (a test's), its model's bytes or, for a network loaded
// as shipped, its file, and the raw bytes of each of its inputs.
struct Case {
    std::string name;
    std::vector<uint8_t> model;
    std::string model_file;
    std::vector<std::vector<uint8_t>> inputs;
    Tolerance tolerance;
};

// operatorCases() is the table of one-operator models with their inputs.
std::vector<Case> operatorCases();

// The camera networks: each one's case name, its file in the npm packages
// and how its input is made from the photo.
struct NetworkFile {
    const char* name;
    const char* file;  // under node_modules
    float low, high;   // the range the photo's 0..255 are mapped onto
};
extern const NetworkFile kNetworks[];
extern const size_t kNetworkCount;

// networkCase() is network's case, its input the photo at photo_path
// resized to the network's input (read from the model itself); empty name
// and error set where the photo or the model cannot be read.
Case networkCase(const NetworkFile& network, const std::string& node_modules, const std::string& photo_path,
                 std::string* error);

}  // namespace lumora_reference

#endif  // LUMORA_TESTS_REFERENCE_CASES_H
