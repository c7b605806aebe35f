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
#include <mutex>
#include <string>
#include <vector>

#include "model_reader.h"

namespace lumora_tflite {

// Weights are the constants a load made, by tensor, each followed by a few
// bytes an engine may read past its end; and the float32 forms of quantized
// constants that XNNPACK runs an 8-bit operator's float32 form on
// (xnnpack_values.cpp), kept by the first load that needs each, shared by
// the model's clones and counted with its tensors against its memory
// limit.
class Weights {
public:
    // of() is the bytes made for tensor, or none.
    Bytes of(int32_t tensor) const;
    // empty() is whether the load made none, float32 forms aside.
    bool empty() const { return made_.empty(); }
    // bytes() is what all of them take.
    uint64_t bytes() const;

    // make() is room for the size bytes of tensor, zeroed.
    uint8_t* make(int32_t tensor, size_t size);
    void drop(int32_t tensor) { made_.erase(tensor); }

    // budget() is what the checks counted of the model's bytes, and its
    // memory limit, which the float32 forms count against.
    void budget(uint64_t counted, uint64_t limit);

    // floatForm() is the float32 form kept of tensor, or none. Any thread
    // may ask, and keep one.
    Bytes floatForm(int32_t tensor) const;
    // keepFloatForm() keeps *form, the float32 form floatFormOf() made of
    // tensor, and empties it, where none is kept yet and it fits the memory
    // limit; *form is left whole where another was kept first, and false,
    // with the reason, where it would pass the limit.
    bool keepFloatForm(int32_t tensor, std::vector<uint8_t>* form, std::string* reason) const;

private:
    struct Made {
        std::vector<uint8_t> bytes;  // with the slack past its end
        size_t size;
    };
    std::map<int32_t, Made> made_;
    uint64_t counted_ = 0, limit_ = UINT64_MAX;
    // Kept by any load of the model or its clones, on any thread.
    mutable std::mutex forming_;
    mutable std::map<int32_t, Made> float_forms_;  // guarded by forming_
    mutable uint64_t float_bytes_ = 0;             // guarded by forming_
};

// floatFormOf() is the float32 of each element of constant t of model, a
// quantized one of 8, 16 or 32 bits or a half float, as TensorFlow Lite's
// DEQUANTIZE computes it, followed by the bytes an engine may read past
// its end.
std::vector<uint8_t> floatFormOf(const ModelReader& model, int32_t t);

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
