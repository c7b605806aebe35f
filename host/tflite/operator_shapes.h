// The shape rules of the operators the module runs: each operator's output
// shapes inferred from its inputs and options as the format defines them,
// and the rules its operands keep (divisors non-zero, axes and permutations
// in range, weights that fit the input). Engines trust what they are given;
// a model that breaks a rule is refused before any of them sees it.
#ifndef LUMORA_TFLITE_OPERATOR_SHAPES_H
#define LUMORA_TFLITE_OPERATOR_SHAPES_H

#include <string>

#include "tflite_subset_generated.h"

namespace lumora_tflite {

// checkOperatorShapes() is empty where op of code keeps its rules and its
// outputs have the shapes its inputs make, else the rule it breaks. The
// model's indices, operand counts, options and constants are checked
// before it.
std::string checkOperatorShapes(const Model& model, const SubGraph& subgraph, const Operator& op, int code);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_OPERATOR_SHAPES_H
