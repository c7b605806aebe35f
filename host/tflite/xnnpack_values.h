// The XNNPACK engine's values: each tensor an operator reads or writes as an
// XNNPACK value of its type and quantization, defined once per part, and the
// constants the translation makes. The operators' translations
// (xnnpack_translations.cpp) define their nodes over these.
#ifndef LUMORA_TFLITE_XNNPACK_VALUES_H
#define LUMORA_TFLITE_XNNPACK_VALUES_H

#include <xnnpack.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <list>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "model_reader.h"

namespace lumora_tflite {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// sizesOf() is dims as XNNPACK takes them; the checks hold them positive.
std::vector<size_t> sizesOf(const Dims& dims);

// Kept holds the constants a translation makes (zero biases, scales),
// which must outlive the runtimes that read them.
class Kept {
public:
    // keep() is where bytes lie from now on, with the extra bytes XNNPACK
    // may read past their end.
    const void* keep(std::vector<uint8_t> bytes);
    // hold() holds bytes, which have those extra bytes already, where they
    // lie.
    void hold(std::vector<uint8_t> bytes) { kept_.push_back(std::move(bytes)); }

private:
    std::list<std::vector<uint8_t>> kept_;
};

// What a value is to the operator that defines it: most take their tensor's
// own quantization; a quantized filter may have one scale per output
// channel, and a quantized bias takes its scales from the input and filter.
struct Role {
    enum Kind { kPlain, kFilter, kBias } kind = kPlain;
    size_t channel_dimension = 0;     // of a filter
    int32_t input = -1, filter = -1;  // of a bias

    static Role filterAlong(size_t channel_dimension) { return {kFilter, channel_dimension, -1, -1}; }
    static Role biasOf(int32_t input, int32_t filter) { return {kBias, 0, input, filter}; }
};

// Translator defines one part's values in an XNNPACK subgraph, from the
// model alone: which of its tensors lie outside the part, in memory the
// engine sees, it is told.
class Translator {
public:
    // outside is by tensor; written is what the part's operators write;
    // externals collects the tensors the part reads or writes from outside
    // it, by external value id.
    Translator(const ModelReader& model, xnn_subgraph_t subgraph, const std::vector<bool>& outside,
               const std::set<int32_t>& written, std::vector<int32_t>* externals, Kept* kept, std::string* reason)
        : model_(model),
          subgraph_(subgraph),
          outside_(outside),
          written_(written),
          externals_(*externals),
          kept_(*kept),
          reason_(reason) {}

    const ModelReader& model() const { return model_; }
    xnn_subgraph_t subgraph() { return subgraph_; }
    // type() is the type of the part's value of tensor: float32 for one a
    // float value stands in for (inFloat()).
    TensorType type(int32_t tensor) const;

    bool refuse(const std::string& reason);
    // xnn() is whether XNNPACK took what the call defined, what.
    bool xnn(xnn_status status, const char* what);

    // value() is the XNNPACK value of tensor, defined on first use.
    bool value(int32_t tensor, uint32_t* id, const Role& role = Role{});
    // internal() is a new value of the type of like, of shape, that only
    // this part sees.
    bool internal(int32_t like, const Dims& shape, uint32_t* id);
    // constant() is a new float32 value of shape holding values.
    bool constant(const std::vector<float>& values, const Dims& shape, uint32_t* id);
    // zeroBias() is a constant bias of zeros for an operator of channels
    // outputs whose model gives none, of the type its input calls for.
    bool zeroBias(int32_t input, int32_t filter, size_t channels, uint32_t* id);

    // inFloat() translates the operator of v in float32 where it has 8-bit
    // tensors, for what XNNPACK does not run on 8 bits: each 8-bit input
    // converted to float32 (a constant, a quantized bias too, read in its
    // float32 form: floatForm()), the operator run on float32 values, each
    // 8-bit output converted back (a QUANTIZE's, whose float32 form converts
    // itself).
    bool inFloat(const OperatorView& v, bool (*translate)(Translator&, const OperatorView&));

    // keepFloatForms() gives the model's weights the float32 forms this
    // translation made, each kept once for the model and its clones and
    // counted against its memory limit; false, with the reason, where they
    // would pass it. The forms stay readable while the translation's kept
    // constants are.
    bool keepFloatForms();

private:
    bool floatValue(const std::vector<size_t>& shape, const void* data, uint32_t* id);
    // floatForm() is the float32 form of constant tensor: the one the
    // model's weights keep, else one made here until keepFloatForms().
    const void* floatForm(int32_t tensor);
    bool singleQuantization(int32_t tensor, float* scale, int32_t* zero_point);
    bool filterScales(int32_t tensor, size_t channel_dimension, std::vector<float>* scales);
    bool defineBias(const Role& role, const std::vector<size_t>& shape, const void* data, uint32_t* id);
    bool define(int32_t tensor, const Role& role, const std::vector<size_t>& shape, const void* data, uint32_t external,
                uint32_t flags, uint32_t* id);

    const ModelReader& model_;
    xnn_subgraph_t subgraph_;
    const std::vector<bool>& outside_;
    const std::set<int32_t>& written_;
    std::vector<int32_t>& externals_;
    Kept& kept_;
    std::string* reason_;
    std::map<int32_t, uint32_t> values_;
    std::map<int32_t, uint32_t> floats_;  // the float values standing in for 8-bit tensors, in inFloat()
    std::map<int32_t, std::vector<uint8_t>> made_forms_;  // float32 forms made here, not yet kept
};

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_XNNPACK_VALUES_H
