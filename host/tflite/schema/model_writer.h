// ModelWriter builds a TensorFlow Lite model of one subgraph in memory, for
// the tests, the demonstration and the benchmarks: tensors (with constant
// data or none), operators with their options, the subgraph's inputs and
// outputs. It writes the operator code into both the old byte field and the
// new one, since older readers take it from the byte alone, and a custom
// operator by its name.
#ifndef LUMORA_TFLITE_MODEL_WRITER_H
#define LUMORA_TFLITE_MODEL_WRITER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "operators.h"
#include "tflite_subset_generated.h"

namespace lumora_tflite {

// The format's numbers of the operators the module knows (operators.def),
// which the writer's users build.
enum class Op : int32_t {
#define OPERATOR(NAME, Id, code, ...) NAME = code,
#define FORMAT_OPERATOR(NAME, code) NAME = code,
#include "operators.def"
};

class ModelWriter {
public:
    ModelWriter() {
        // Buffer 0 is the empty buffer of every tensor without data.
        buffers_.push_back(CreateBuffer(builder_));
    }

    // tensor() adds a float32 tensor of shape; data, when given, is its
    // constant value (shape's element count of floats).
    int tensor(const std::vector<int32_t>& shape, const std::vector<float>& data = {}, const std::string& name = "",
               TensorType type = TensorType_FLOAT32) {
        std::vector<uint8_t> bytes(data.size() * sizeof(float));
        if (!data.empty()) memcpy(bytes.data(), data.data(), bytes.size());
        return tensorOfBytes(shape, bytes, name, type, 0);
    }

    // tensorOfBytes() adds a tensor of any type with raw constant bytes (none
    // for a variable one) and, for a quantized type, its scale and zero point.
    int tensorOfBytes(const std::vector<int32_t>& shape, const std::vector<uint8_t>& bytes, const std::string& name,
                      TensorType type, float scale, int64_t zero_point = 0) {
        if (scale == 0) return tensorQuantized(shape, bytes, name, type, {}, {}, 0);
        return tensorQuantized(shape, bytes, name, type, {scale}, {zero_point}, 0);
    }

    // tensorQuantized() adds a tensor with one scale and zero point, or one
    // per element of its dimension quantized_dimension (none: not quantized).
    int tensorQuantized(const std::vector<int32_t>& shape, const std::vector<uint8_t>& bytes, const std::string& name,
                        TensorType type, const std::vector<float>& scales, const std::vector<int64_t>& zero_points,
                        int32_t quantized_dimension) {
        uint32_t buffer = 0;
        if (!bytes.empty()) {
            builder_.ForceVectorAlignment(bytes.size(), 1, 16);
            buffers_.push_back(CreateBuffer(builder_, builder_.CreateVector(bytes)));
            buffer = static_cast<uint32_t>(buffers_.size() - 1);
        }
        flatbuffers::Offset<QuantizationParameters> quantization = 0;
        if (!scales.empty()) {
            quantization = CreateQuantizationParameters(builder_, 0, 0, builder_.CreateVector(scales),
                                                        builder_.CreateVector(zero_points), QuantizationDetails_NONE, 0,
                                                        quantized_dimension);
        }
        const std::string tensor_name = name.empty() ? "t" + std::to_string(tensors_.size()) : name;
        tensors_.push_back(
            TensorParts{builder_.CreateVector(shape), type, buffer, builder_.CreateString(tensor_name), quantization});
        return static_cast<int>(tensors_.size() - 1);
    }

    // One level of a sparse layout: the size of a dense one, or the segments
    // and indices of a compressed one, stored as the vector type index_type.
    struct SparseLevel {
        DimensionType format = DimensionType_DENSE;
        int32_t dense_size = 0;
        std::vector<int32_t> segments, indices;
        SparseIndexVector index_type = SparseIndexVector_Int32Vector;
    };

    // sparseTensor() adds a constant tensor of shape stored sparse: the
    // bytes of the values it stores, its traversal order, block map and one
    // level per dimension traversed.
    int sparseTensor(const std::vector<int32_t>& shape, const std::vector<uint8_t>& values, TensorType type,
                     const std::vector<int32_t>& order, const std::vector<int32_t>& block_map,
                     const std::vector<SparseLevel>& levels, float scale = 0) {
        std::vector<flatbuffers::Offset<DimensionMetadata>> metadata;
        for (const SparseLevel& level : levels) {
            const bool sparse = level.format == DimensionType_SPARSE_CSR;
            metadata.push_back(CreateDimensionMetadata(builder_, level.format, level.dense_size,
                                                       sparse ? level.index_type : SparseIndexVector_NONE,
                                                       sparse ? indexVector(level.segments, level.index_type) : 0,
                                                       sparse ? level.index_type : SparseIndexVector_NONE,
                                                       sparse ? indexVector(level.indices, level.index_type) : 0));
        }
        const auto sparsity = CreateSparsityParameters(builder_, builder_.CreateVector(order),
                                                       block_map.empty() ? 0 : builder_.CreateVector(block_map),
                                                       builder_.CreateVector(metadata));
        const int tensor = tensorOfBytes(shape, values, "", type, scale);
        tensors_.back().sparsity = sparsity;
        return tensor;
    }

    // int32Tensor() adds a constant int32 tensor of shape, as sizes, axes and
    // block shapes are given.
    int int32Tensor(const std::vector<int32_t>& shape, const std::vector<int32_t>& values,
                    const std::string& name = "") {
        std::vector<uint8_t> bytes(values.size() * sizeof(int32_t));
        if (!values.empty()) memcpy(bytes.data(), values.data(), bytes.size());
        return tensorOfBytes(shape, bytes, name, TensorType_INT32, 0);
    }

    // op() adds an operator; options is the offset of its options table, of
    // the union type options_type (BuiltinOptions_NONE for none). A custom
    // one the module knows is written by its name, with the bytes of
    // custom_options.
    void op(Op code, const std::vector<int32_t>& inputs, const std::vector<int32_t>& outputs,
            BuiltinOptions options_type = BuiltinOptions_NONE, flatbuffers::Offset<void> options = 0,
            const std::vector<uint8_t>& custom_options = {}) {
        if (const char* name = customName(code)) return custom(name, inputs, outputs, custom_options);
        operators_.push_back(CreateOperator(builder_, opcodeIndex(code), builder_.CreateVector(inputs),
                                            builder_.CreateVector(outputs), options_type, options));
    }

    // custom() adds a custom operator of name, its options the bytes given.
    void custom(const std::string& name, const std::vector<int32_t>& inputs, const std::vector<int32_t>& outputs,
                const std::vector<uint8_t>& options = {}) {
        operators_.push_back(CreateOperator(builder_, customIndex(name), builder_.CreateVector(inputs),
                                            builder_.CreateVector(outputs), BuiltinOptions_NONE, 0,
                                            options.empty() ? 0 : builder_.CreateVector(options)));
    }

    // The option tables of the operators the tests build.
    flatbuffers::Offset<void> conv2d(Padding padding, int stride, ActivationFunctionType activation) {
        return CreateConv2DOptions(builder_, padding, stride, stride, activation).Union();
    }
    flatbuffers::Offset<void> depthwise(Padding padding, int stride, int multiplier,
                                        ActivationFunctionType activation) {
        return CreateDepthwiseConv2DOptions(builder_, padding, stride, stride, multiplier, activation).Union();
    }
    flatbuffers::Offset<void> add(ActivationFunctionType activation) {
        return CreateAddOptions(builder_, activation).Union();
    }
    flatbuffers::Offset<void> mul(ActivationFunctionType activation) {
        return CreateMulOptions(builder_, activation).Union();
    }
    flatbuffers::Offset<void> pool(Padding padding, int stride, int size, ActivationFunctionType activation) {
        return CreatePool2DOptions(builder_, padding, stride, stride, size, size, activation).Union();
    }
    flatbuffers::Offset<void> fullyConnected(ActivationFunctionType activation) {
        return CreateFullyConnectedOptions(builder_, activation).Union();
    }
    flatbuffers::Offset<void> softmax(float beta) { return CreateSoftmaxOptions(builder_, beta).Union(); }
    flatbuffers::Offset<void> reshape(const std::vector<int32_t>& shape) {
        return CreateReshapeOptions(builder_, builder_.CreateVector(shape)).Union();
    }
    flatbuffers::Offset<void> concatenation(int axis, ActivationFunctionType activation) {
        return CreateConcatenationOptions(builder_, axis, activation).Union();
    }
    flatbuffers::Offset<void> resizeBilinear(bool align_corners, bool half_pixel_centers) {
        return CreateResizeBilinearOptions(builder_, align_corners, half_pixel_centers).Union();
    }

    // finish() is the model's bytes, with the subgraph's inputs and outputs.
    std::vector<uint8_t> finish(const std::vector<int32_t>& inputs, const std::vector<int32_t>& outputs) {
        std::vector<flatbuffers::Offset<Tensor>> tensors;
        for (const TensorParts& t : tensors_) {
            tensors.push_back(
                CreateTensor(builder_, t.shape, t.type, t.buffer, t.name, t.quantization, false, t.sparsity));
        }
        auto subgraph = CreateSubGraph(builder_, builder_.CreateVector(tensors), builder_.CreateVector(inputs),
                                       builder_.CreateVector(outputs), builder_.CreateVector(operators_),
                                       builder_.CreateString("main"));
        auto model = CreateModel(builder_, 3, builder_.CreateVector(codes_),
                                 builder_.CreateVector(std::vector<flatbuffers::Offset<SubGraph>>{subgraph}),
                                 builder_.CreateString("lumora generated"), builder_.CreateVector(buffers_));
        builder_.Finish(model, ModelIdentifier());
        return std::vector<uint8_t>(builder_.GetBufferPointer(), builder_.GetBufferPointer() + builder_.GetSize());
    }

    flatbuffers::FlatBufferBuilder& builder() { return builder_; }

private:
    uint32_t opcodeIndex(Op code) {
        const auto value = static_cast<int32_t>(code);
        for (size_t i = 0; i < code_values_.size(); ++i) {
            if (code_values_[i] == value) return static_cast<uint32_t>(i);
        }
        // The old byte holds codes below 127; the format's placeholder for
        // the others is 127.
        const auto old_code = static_cast<int8_t>(value < 127 ? value : 127);
        codes_.push_back(CreateOperatorCode(builder_, old_code, 0, 1, value));
        code_values_.push_back(value);
        return static_cast<uint32_t>(codes_.size() - 1);
    }

    // customName() is the name of a custom operator the module knows, or
    // null for one of the format's own.
    static const char* customName(Op code) {
        struct Named {
            Op code;
            const char* name;
        };
        static const Named kNames[] = {
#define OPERATOR(NAME, Id, number, ...) {Op::NAME, number >= kFirstCustomCode ? #NAME : nullptr},
#include "operators.def"
        };
        for (const Named& named : kNames) {
            if (named.code == code) return named.name;
        }
        return nullptr;
    }

    uint32_t customIndex(const std::string& name) {
        for (size_t i = 0; i < custom_names_.size(); ++i) {
            if (custom_names_[i] == name) return custom_indices_[i];
        }
        const auto code = static_cast<int32_t>(Op::CUSTOM);
        codes_.push_back(CreateOperatorCode(builder_, static_cast<int8_t>(code), builder_.CreateString(name), 1, code));
        // No Op's value: the list of values stays the list of codes.
        code_values_.push_back(-1);
        custom_names_.push_back(name);
        custom_indices_.push_back(static_cast<uint32_t>(codes_.size() - 1));
        return custom_indices_.back();
    }

    flatbuffers::Offset<void> indexVector(const std::vector<int32_t>& values, SparseIndexVector type) {
        switch (type) {
        case SparseIndexVector_Uint16Vector: {
            const std::vector<uint16_t> narrow(values.begin(), values.end());
            builder_.ForceVectorAlignment(narrow.size(), sizeof(uint16_t), 4);
            return CreateUint16Vector(builder_, builder_.CreateVector(narrow)).Union();
        }
        case SparseIndexVector_Uint8Vector: {
            const std::vector<uint8_t> narrow(values.begin(), values.end());
            builder_.ForceVectorAlignment(narrow.size(), sizeof(uint8_t), 4);
            return CreateUint8Vector(builder_, builder_.CreateVector(narrow)).Union();
        }
        default: return CreateInt32Vector(builder_, builder_.CreateVector(values)).Union();
        }
    }

    // A tensor's parts, made into its table when the subgraph is.
    struct TensorParts {
        flatbuffers::Offset<flatbuffers::Vector<int32_t>> shape;
        TensorType type;
        uint32_t buffer;
        flatbuffers::Offset<flatbuffers::String> name;
        flatbuffers::Offset<QuantizationParameters> quantization;
        flatbuffers::Offset<SparsityParameters> sparsity = 0;
    };

    flatbuffers::FlatBufferBuilder builder_;
    std::vector<flatbuffers::Offset<Buffer>> buffers_;
    std::vector<TensorParts> tensors_;
    std::vector<flatbuffers::Offset<Operator>> operators_;
    std::vector<flatbuffers::Offset<OperatorCode>> codes_;
    std::vector<int32_t> code_values_;
    std::vector<std::string> custom_names_;
    std::vector<uint32_t> custom_indices_;
};

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_MODEL_WRITER_H
