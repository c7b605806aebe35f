#include "xnnpack_values.h"

#include <cmath>
#include <cstring>

#include "weights.h"

namespace lumora_tflite {

namespace {

// The alignment XNNPACK reads a constant with, as the format aligns it.
constexpr uintptr_t kConstantAlignment = 16;

}  // namespace

std::vector<size_t> sizesOf(const Dims& dims) {
    std::vector<size_t> sizes;
    for (const int64_t d : dims) sizes.push_back(static_cast<size_t>(d));
    return sizes;
}

// The list never moves its vectors when it grows, so pointers returned earlier stay good. The
// address is taken only after resize(), which may reallocate; the added bytes are zero.
const void* Kept::keep(std::vector<uint8_t> bytes) {
    kept_.push_back(std::move(bytes));
    kept_.back().resize(kept_.back().size() + XNN_EXTRA_BYTES);
    return kept_.back().data();
}

// Returning false lets a caller store the reason and fail in one return statement. A later refusal
// overwrites an earlier one, and success leaves the string untouched.
bool Translator::refuse(const std::string& reason) {
    *reason_ = reason;
    return false;
}

// With what as "bias", a failed status gives the reason "XNNPACK does not take its bias".
bool Translator::xnn(xnn_status status, const char* what) {
    if (status == xnn_status_success) return true;
    return refuse(std::string("XNNPACK does not take its ") + what);
}

TensorType Translator::type(int32_t tensor) const {
    return floats_.count(tensor) ? TensorType_FLOAT32 : model_.type(tensor);
}

namespace {

// A scalar is one element, which XNNPACK's kernels take as [1].
std::vector<size_t> valueShape(const Dims& declared) {
    return declared.empty() ? std::vector<size_t>{1} : sizesOf(declared);
}

bool eightBits(TensorType type) { return type == TensorType_UINT8 || type == TensorType_INT8; }

}  // namespace

// The role counts only when the tensor is first defined; later calls return the same id whatever
// role they pass.
bool Translator::value(int32_t tensor, uint32_t* id, const Role& role) {
    const auto standing_in = floats_.find(tensor);
    if (standing_in != floats_.end()) {
        *id = standing_in->second;
        return true;
    }
    const auto found = values_.find(tensor);
    if (found != values_.end()) {
        *id = found->second;
        return true;
    }
    const std::vector<size_t> shape = valueShape(model_.dims(tensor));
    if (shape.size() > XNN_MAX_TENSOR_DIMS) return refuse("a tensor has more dimensions than XNNPACK takes");
    const void* data = nullptr;
    if (const Bytes constant = model_.constant(tensor)) {
        data = constant.data;
        // XNNPACK reads constants as their own type; the format aligns
        // them, but a model from elsewhere may not have.
        if (reinterpret_cast<uintptr_t>(data) % kConstantAlignment != 0) {
            // The aligned case passes the model's own bytes on without a copy, so those must stay
            // in place as long as XNNPACK reads them.
            data = kept_.keep(std::vector<uint8_t>(constant.data, constant.data + constant.size));
        }
    }
    // A tensor that lies in memory the engine sees is an external value of
    // the part; any other lives inside it.
    uint32_t external = XNN_INVALID_VALUE_ID, flags = 0;
    if (outside_[static_cast<size_t>(tensor)]) {
        // The external id is the tensor's index in externals_: with two tensors there already,
        // this one gets id 2. The push comes only after define() succeeds, so a refused tensor
        // leaves no entry and ids keep matching indexes.
        external = static_cast<uint32_t>(externals_.size());
        // A tensor the part writes is an output even if operators of the part read it too.
        flags = written_.count(tensor) ? XNN_VALUE_FLAG_EXTERNAL_OUTPUT : XNN_VALUE_FLAG_EXTERNAL_INPUT;
    }
    if (!define(tensor, role, shape, data, external, flags, id)) return false;
    if (external != XNN_INVALID_VALUE_ID) externals_.push_back(tensor);
    values_.emplace(tensor, *id);
    return true;
}

bool Translator::internal(int32_t like, const Dims& shape, uint32_t* id) {
    if (floats_.count(like)) return floatValue(sizesOf(shape), nullptr, id);
    return define(like, Role{}, sizesOf(shape), nullptr, XNN_INVALID_VALUE_ID, 0, id);
}

bool Translator::floatValue(const std::vector<size_t>& shape, const void* data, uint32_t* id) {
    return xnn(xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, shape.size(), shape.data(), data,
                                       XNN_INVALID_VALUE_ID, 0, id),
               "float tensor");
}

const void* Translator::floatForm(int32_t tensor) {
    if (const Weights* weights = model_.weights()) {
        if (const Bytes kept = weights->floatForm(tensor)) return kept.data;
    }
    // Entries last across operators, so a constant that several of them read is converted once.
    // Moving or adding map entries does not disturb the bytes already handed to XNNPACK.
    std::vector<uint8_t>& made = made_forms_[tensor];
    if (made.empty()) made = floatFormOf(model_, tensor);
    return made.data();
}

bool Translator::keepFloatForms() {
    const Weights* weights = model_.weights();
    bool kept = true;
    for (auto& [tensor, form] : made_forms_) {
        // After the first refusal no more forms are offered to the weights, so the reason of that
        // refusal is kept, and the remaining forms go to kept_ below. Moving a vector there keeps
        // its buffer, so the addresses XNNPACK was given still hold.
        if (kept && weights && !weights->keepFloatForm(tensor, &form, reason_)) kept = false;
        // A form another load kept first, or one past the limit, stays with
        // the translation's constants: what was translated reads it.
        if (!form.empty()) kept_.hold(std::move(form));
    }
    made_forms_.clear();
    return kept;
}

bool Translator::inFloat(const OperatorView& v, bool (*translate)(Translator&, const OperatorView&)) {
    floats_.clear();
    std::vector<std::pair<uint32_t, int32_t>> back;  // float value, 8-bit output
    bool ok = true;
    for (size_t i = 0; ok && i < v.inputs(); ++i) {
        const int32_t tensor = v.input(i);
        // An operator that reads one tensor twice, such as x times x, gets a single conversion.
        if (floats_.count(tensor)) continue;
        const TensorType type = model_.type(tensor);
        // An INT32 input counts as a quantized bias only if it has scales; other INT32 inputs,
        // such as shapes or axes, are left as they are.
        const bool quantized_bias = type == TensorType_INT32 && model_.quantization(tensor) &&
                                    model_.quantization(tensor)->scale() &&
                                    model_.quantization(tensor)->scale()->size() > 0;
        if (!eightBits(type) && !quantized_bias) continue;
        const std::vector<size_t> shape = valueShape(model_.dims(tensor));
        uint32_t standing_in = XNN_INVALID_VALUE_ID;
        if (model_.constant(tensor)) {
            ok = floatValue(shape, floatForm(tensor), &standing_in);
        } else {
            uint32_t stored;
            ok = !quantized_bias && value(tensor, &stored) && floatValue(shape, nullptr, &standing_in) &&
                 xnn(xnn_define_convert(subgraph_, stored, standing_in, 0), "conversion to float");
        }
        floats_[tensor] = standing_in;
    }
    for (size_t o = 0; ok && o < v.outputs() && v.code() != kQuantize; ++o) {
        const int32_t tensor = v.output(o);
        if (!eightBits(model_.type(tensor)) || floats_.count(tensor)) continue;
        uint32_t standing_in;
        ok = floatValue(valueShape(model_.dims(tensor)), nullptr, &standing_in);
        floats_[tensor] = standing_in;
        back.emplace_back(standing_in, tensor);
    }
    ok = ok && translate(*this, v);
    floats_.clear();
    for (const auto& [standing_in, tensor] : back) {
        uint32_t stored;
        ok = ok && value(tensor, &stored) &&
             xnn(xnn_define_convert(subgraph_, standing_in, stored, 0), "conversion from float");
    }
    return ok;
}

bool Translator::constant(const std::vector<float>& values, const Dims& shape, uint32_t* id) {
    std::vector<uint8_t> bytes(values.size() * sizeof(float));
    memcpy(bytes.data(), values.data(), bytes.size());
    const void* data = kept_.keep(std::move(bytes));
    const std::vector<size_t> sizes = sizesOf(shape);
    return xnn(xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, sizes.size(), sizes.data(), data,
                                       XNN_INVALID_VALUE_ID, 0, id),
               "constant");
}

bool Translator::zeroBias(int32_t input, int32_t filter, size_t channels, uint32_t* id) {
    const std::vector<size_t> shape{channels};
    // One zeroed buffer serves both types, since a float32 and an int32 are four bytes each and
    // all-zero bits are 0 in both.
    const void* data = kept_.keep(std::vector<uint8_t>(channels * sizeof(int32_t), 0));
    if (type(input) == TensorType_FLOAT32) {
        return xnn(
            xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, 1, shape.data(), data, XNN_INVALID_VALUE_ID, 0, id),
            "bias");
    }
    return defineBias(Role::biasOf(input, filter), shape, data, id);
}

// One scale and zero point, or none: what the tensor's quantization is.
bool Translator::singleQuantization(int32_t tensor, float* scale, int32_t* zero_point) {
    const QuantizationParameters* q = model_.quantization(tensor);
    if (!q || !q->scale() || q->scale()->size() != 1 || !q->zero_point() || q->zero_point()->size() != 1) {
        return refuse("a quantized tensor lacks its one scale and zero point");
    }
    *scale = q->scale()->Get(0);
    const int64_t zero = zeroPointOf(*q, 0);
    // The negated comparison also rejects NaN. The zero point range, -128 to 255, covers INT8 and
    // UINT8 together; define() then narrows it to the tensor's own type.
    if (!(*scale > 0) || !std::isfinite(*scale) || zero < INT8_MIN || zero > UINT8_MAX) {
        return refuse("a quantized tensor's scale or zero point is out of range");
    }
    *zero_point = static_cast<int32_t>(zero);
    return true;
}

// The scales of a filter: one, or one per element of its channel dimension.
bool Translator::filterScales(int32_t tensor, size_t channel_dimension, std::vector<float>* scales) {
    const QuantizationParameters* q = model_.quantization(tensor);
    const Dims shape = model_.dims(tensor);
    if (!q || !q->scale() || q->scale()->size() == 0 || channel_dimension >= shape.size()) {
        return refuse("a quantized filter lacks its scales");
    }
    const size_t count = q->scale()->size();
    // For a filter of shape [1, 3, 3, 32] with channel dimension 3, either 1 scale passes, or 32
    // scales whose quantized dimension is 3.
    if (count != 1 && (count != static_cast<size_t>(shape[channel_dimension]) ||
                       static_cast<size_t>(q->quantized_dimension()) != channel_dimension)) {
        return refuse("a quantized filter's scales are not one per output channel");
    }
    for (const float scale : *q->scale()) {
        if (!(scale > 0) || !std::isfinite(scale)) return refuse("a quantized filter's scale is out of range");
        scales->push_back(scale);
    }
    // The per-channel value definitions take no zero points, so anything but 0 would be lost
    // there. A single scale skips this check.
    if (q->zero_point() && count != 1) {
        for (size_t i = 0; i < q->zero_point()->size(); ++i) {
            if (zeroPointOf(*q, i) != 0) return refuse("a per-channel quantized filter's zero point is not 0");
        }
    }
    return true;
}

bool Translator::defineBias(const Role& role, const std::vector<size_t>& shape, const void* data, uint32_t* id) {
    float input_scale = 0;
    int32_t input_zero = 0;
    std::vector<float> scales;
    const QuantizationParameters* filter = model_.quantization(role.filter);
    // The channel dimension comes from the filter's own quantization, because a bias role carries
    // none; with one scale, 0 merely satisfies the range check in filterScales().
    const size_t channel_dimension = filter && filter->scale() && filter->scale()->size() > 1
                                         ? static_cast<size_t>(filter->quantized_dimension())
                                         : 0;
    if (!singleQuantization(role.input, &input_scale, &input_zero) ||
        !filterScales(role.filter, channel_dimension, &scales)) {
        return false;
    }
    if (scales.size() == 1) {
        return xnn(xnn_define_quantized_tensor_value(subgraph_, xnn_datatype_qint32, 0, input_scale * scales[0],
                                                     shape.size(), shape.data(), data, XNN_INVALID_VALUE_ID, 0, id),
                   "bias");
    }
    if (shape.size() != 1 || scales.size() != shape[0]) return refuse("a bias is not one per output channel");
    std::vector<uint8_t> bytes(scales.size() * sizeof(float));
    for (float& scale : scales) scale *= input_scale;
    memcpy(bytes.data(), scales.data(), bytes.size());
    // The scales are copied to kept_ because XNNPACK holds on to the pointer, while the local
    // vector ends with this call.
    const auto* kept = static_cast<const float*>(kept_.keep(std::move(bytes)));
    return xnn(xnn_define_channelwise_quantized_tensor_value(subgraph_, xnn_datatype_qcint32, kept, 1, 0, shape.data(),
                                                             data, XNN_INVALID_VALUE_ID, 0, id),
               "bias");
}

bool Translator::define(int32_t tensor, const Role& role, const std::vector<size_t>& shape, const void* data,
                        uint32_t external, uint32_t flags, uint32_t* id) {
    const TensorType type = model_.type(tensor);
    if (type == TensorType_FLOAT32) {
        return xnn(xnn_define_tensor_value(subgraph_, xnn_datatype_fp32, shape.size(), shape.data(), data, external,
                                           flags, id),
                   "float tensor");
    }
    // This comes before the 8-bit check, so INT32 is accepted as a bias and refused in any other
    // role.
    if (role.kind == Role::kBias && type == TensorType_INT32) return defineBias(role, shape, data, id);
    if (type != TensorType_INT8 && type != TensorType_UINT8) return refuse("a tensor's type is not run on XNNPACK");
    const xnn_datatype datatype = type == TensorType_INT8 ? xnn_datatype_qint8 : xnn_datatype_quint8;
    if (role.kind == Role::kFilter && type == TensorType_INT8) {
        std::vector<float> scales;
        if (!filterScales(tensor, role.channel_dimension, &scales)) return false;
        // A filter with one scale falls through to the common path below, which also carries its
        // zero point.
        if (scales.size() > 1) {
            std::vector<uint8_t> bytes(scales.size() * sizeof(float));
            memcpy(bytes.data(), scales.data(), bytes.size());
            const auto* kept = static_cast<const float*>(kept_.keep(std::move(bytes)));
            return xnn(xnn_define_channelwise_quantized_tensor_value(subgraph_, xnn_datatype_qcint8, kept, shape.size(),
                                                                     role.channel_dimension, shape.data(), data,
                                                                     external, flags, id),
                       "filter");
        }
    }
    float scale = 0;
    int32_t zero_point = 0;
    if (!singleQuantization(tensor, &scale, &zero_point)) return false;
    // Only one bound per type is left to test: singleQuantization() has already ruled out values
    // below -128 and above 255. A zero point of 200 passes for UINT8 and is refused for INT8.
    if ((type == TensorType_INT8 && zero_point > INT8_MAX) || (type == TensorType_UINT8 && zero_point < 0)) {
        return refuse("a quantized tensor's zero point is outside its type");
    }
    return xnn(xnn_define_quantized_tensor_value(subgraph_, datatype, zero_point, scale, shape.size(), shape.data(),
                                                 data, external, flags, id),
               "quantized tensor");
}

}  // namespace lumora_tflite
