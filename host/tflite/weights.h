// Weights as converters write them and no engine runs them: float16 and
// 8-bit constants behind DEQUANTIZE, and sparse constants (Tensor.sparsity)
// behind DENSIFY. The checks hold a sparse constant's layout to the
// format's rules (sparseProblem()); the load then makes each such
// operator's output from its constant inputs once, as TensorFlow Lite's
// kernels compute it (makeWeights()), and every engine reads it as a
// constant of the model, through the model's reader.
#ifndef LUMORA_TFLITE_WEIGHTS_H
#define LUMORA_TFLITE_WEIGHTS_H

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "model_reader.h"

namespace lumora_tflite {

// Weights are the constants a load made, by tensor, each followed by a few
// bytes an engine may read past its end.
class Weights {
public:
    // of() is the bytes made for tensor, or none.
    Bytes of(int32_t tensor) const;
    bool empty() const { return made_.empty(); }
    // bytes() is what all of them take.
    uint64_t bytes() const;

    // make() is room for the size bytes of tensor, zeroed.
    uint8_t* make(int32_t tensor, size_t size);
    void drop(int32_t tensor) { made_.erase(tensor); }

private:
    struct Made {
        std::vector<uint8_t> bytes;  // with the slack past its end
        size_t size;
    };
    std::map<int32_t, Made> made_;
};

// madeAtLoad() is whether the load makes what an operator of code writes
// where every input of it is a constant: DEQUANTIZE and DENSIFY.
bool madeAtLoad(int code);

// sparseValues() reads the sparse layout of tensor, whose shape the checks
// have held sound: the count of values it stores, or false with what breaks
// the layout, as a clause of which the tensor is the subject ("has a sparse
// index 9 beyond its dimension of 8").
bool sparseValues(const Tensor& tensor, uint64_t* values, std::string* problem);

// makeWeights() makes, in the order they run, the outputs of the operators
// of model's subgraph that madeAtLoad() names and whose inputs are
// constants, which model reads as constants from there on; those only such
// operators read are left out again. model reads weights.
bool makeWeights(const ModelReader& model, Weights* weights, std::string* reason);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_WEIGHTS_H
