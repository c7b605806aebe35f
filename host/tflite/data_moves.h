// The operators the module runs itself between XNNPACK's parts: the data
// moves XNNPACK lacks (concatenation, split, slice, transpose, pack, nearest
// resize, MediaPipe's pooling with argmax and unpooling), the element-wise
// functions it lacks (tanh, exp, as tables of their 256 values on 8 bits),
// L2 normalization and the means over axes XNNPACK does not average. Each is
// planned once from the checked model, its shapes held to the format's
// rules, and runs on the network's thread pool.
#ifndef LUMORA_TFLITE_DATA_MOVES_H
#define LUMORA_TFLITE_DATA_MOVES_H

#include <pthreadpool.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "model_reader.h"

namespace lumora_tflite {

class DataMove {
public:
    virtual ~DataMove() = default;
    // run() reads the operator's inputs and writes its outputs, each in the
    // operator's order; none overlaps another.
    virtual void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
                     pthreadpool_t pool) const = 0;
};

// movesOperator() is whether the module runs operators of code itself
// (the MODULE_OPERATOR rows of operators.def).
bool movesOperator(int code);

// movesWhereXnnpackDoesNot() is whether the module runs operators of code
// (an XNNPACK row's) itself where XNNPACK takes one in no form (the
// FALLBACK_OPERATOR rows of operators.def).
bool movesWhereXnnpackDoesNot(int code);

// planDataMove() plans the operator of v (one whose code movesOperator() or
// movesWhereXnnpackDoesNot() takes), whose shapes the model's checks have
// held to the format's rules; false, with the reason, where the module does not move its values (a
// fused activation, tensors of different types or quantizations, a function
// not of float32).
bool planDataMove(const OperatorView& v, std::unique_ptr<DataMove>* move);

// planBilinearResize() plans a float32 RESIZE_BILINEAR of any flags as
// TensorFlow Lite's kernel computes it, for an engine that lacks some of
// them.
bool planBilinearResize(const OperatorView& v, std::unique_ptr<DataMove>* move);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_DATA_MOVES_H
