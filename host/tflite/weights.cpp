#include "weights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "model_check.h"

namespace lumora_tflite {

namespace {

// What an engine may read past the end of a constant it is handed.
constexpr size_t kSlack = 64;

// The most dimensions a sparse layout traverses: a tensor's eight and a
// block's within each.
constexpr size_t kMostLevels = 16;

// A sparse tensor's layout as TensorFlow Lite's format converter reads it:
// the levels it traverses (the tensor's dimensions, then its block's), each
// of one dimension of the tensor blocked, dense or compressed.
struct SparseLayout {
    Dims shape;                                           // the tensor's, dense
    std::vector<int32_t> order;                           // the dimension each level traverses
    std::vector<int32_t> blocked;                         // the tensor's dimension each block dimension divides
    std::vector<int64_t> block;                           // the size of each block dimension
    std::vector<int64_t> size;                            // of the dimension each level traverses
    std::vector<bool> sparse;                             // by level
    std::vector<std::vector<int64_t>> segments, indices;  // of a sparse level
    uint64_t values = 0;                                  // stored
};

// indexVector() reads one of the format's index vectors, of any of its
// types; false where there is none.
bool indexVector(SparseIndexVector type, const void* vector, std::vector<int64_t>* values) {
    if (!vector) return false;
    switch (type) {
    case SparseIndexVector_Int32Vector: {
        const auto* v = static_cast<const Int32Vector*>(vector)->values();
        if (v) values->assign(v->begin(), v->end());
        return v != nullptr;
    }
    case SparseIndexVector_Uint16Vector: {
        const auto* v = static_cast<const Uint16Vector*>(vector)->values();
        if (v) values->assign(v->begin(), v->end());
        return v != nullptr;
    }
    case SparseIndexVector_Uint8Vector: {
        const auto* v = static_cast<const Uint8Vector*>(vector)->values();
        if (v) values->assign(v->begin(), v->end());
        return v != nullptr;
    }
    default: return false;
    }
}

// isPermutation() is whether values, less first, are the numbers 0 to
// their count less one, each once.
bool isPermutation(const std::vector<int32_t>& values, size_t begin, size_t end, int32_t first) {
    std::vector<bool> seen(end - begin, false);
    for (size_t i = begin; i < end; ++i) {
        const int64_t at = int64_t{values[i]} - first;
        if (at < 0 || at >= static_cast<int64_t>(seen.size()) || seen[static_cast<size_t>(at)]) return false;
        seen[static_cast<size_t>(at)] = true;
    }
    return true;
}

bool layoutOf(const Tensor& tensor, SparseLayout* layout, std::string* problem) {
    const SparsityParameters& sparsity = *tensor.sparsity();
    const auto refuse = [&](const std::string& text) {
        *problem = text;
        return false;
    };
    if (tensor.shape()) layout->shape.assign(tensor.shape()->begin(), tensor.shape()->end());
    const size_t rank = layout->shape.size();
    if (rank == 0) return refuse("is sparse and of no dimension");
    if (!sparsity.traversal_order()) return refuse("is sparse without a traversal order");
    layout->order.assign(sparsity.traversal_order()->begin(), sparsity.traversal_order()->end());
    if (sparsity.block_map()) layout->blocked.assign(sparsity.block_map()->begin(), sparsity.block_map()->end());
    const size_t levels = layout->order.size(), blocks = layout->blocked.size();
    if (levels > kMostLevels || levels != rank + blocks || blocks > rank) {
        return refuse("has a sparse traversal order not of its dimensions and its block's");
    }
    if (!isPermutation(layout->order, 0, rank, 0) ||
        !isPermutation(layout->order, rank, levels, static_cast<int32_t>(rank))) {
        return refuse("has a sparse traversal order that is not one of its dimensions, then its block's");
    }
    // The format's converter walks the block map along the tensor's
    // dimensions, in order.
    for (size_t j = 0; j < blocks; ++j) {
        if (layout->blocked[j] < 0 || static_cast<size_t>(layout->blocked[j]) >= rank ||
            (j > 0 && layout->blocked[j] <= layout->blocked[j - 1])) {
            return refuse("has a sparse block map that is not of its dimensions, in order");
        }
    }
    const auto* metadata = sparsity.dim_metadata();
    if (!metadata || metadata->size() != levels) return refuse("has sparse metadata not one per level it traverses");
    // A block dimension's size is the dense size of the level that the
    // traversal order names for it, as the format's converter reads it; the
    // blocks are dense.
    std::vector<int64_t> expanded(layout->shape);
    for (size_t j = 0; j < blocks; ++j) {
        const DimensionMetadata* level = metadata->Get(static_cast<flatbuffers::uoffset_t>(layout->order[rank + j]));
        const int64_t size = level->dense_size();
        int64_t& divided = expanded[static_cast<size_t>(layout->blocked[j])];
        if (level->format() != DimensionType_DENSE || size < 1 || divided % size != 0) {
            return refuse("has a sparse block that is not dense or does not divide its dimension");
        }
        layout->block.push_back(size);
        divided /= size;
        expanded.push_back(size);
    }
    uint64_t parents = 1;  // the entries of the levels before, each a segment of this one
    for (size_t l = 0; l < levels; ++l) {
        const DimensionMetadata* level = metadata->Get(static_cast<flatbuffers::uoffset_t>(l));
        const int64_t size = expanded[static_cast<size_t>(layout->order[l])];
        layout->size.push_back(size);
        layout->segments.emplace_back();
        layout->indices.emplace_back();
        if (level->format() == DimensionType_DENSE) {
            if (level->dense_size() != size) return refuse("has a dense sparse level not of its dimension's size");
            layout->sparse.push_back(false);
            parents *= static_cast<uint64_t>(size);
            continue;
        }
        if (level->format() != DimensionType_SPARSE_CSR) return refuse("has a sparse level of a format not known");
        layout->sparse.push_back(true);
        std::vector<int64_t>& segments = layout->segments.back();
        std::vector<int64_t>& indices = layout->indices.back();
        if (!indexVector(level->array_segments_type(), level->array_segments(), &segments) ||
            !indexVector(level->array_indices_type(), level->array_indices(), &indices)) {
            return refuse("has a compressed sparse level without its segments and indices");
        }
        if (segments.size() != parents + 1 || segments.front() != 0 ||
            segments.back() != static_cast<int64_t>(indices.size()) ||
            !std::is_sorted(segments.begin(), segments.end())) {
            return refuse("has sparse segments that do not divide its indices among the entries before them");
        }
        for (const int64_t index : indices) {
            if (index < 0 || index >= size) {
                return refuse("has a sparse index " + std::to_string(index) + " beyond its dimension of " +
                              std::to_string(size));
            }
        }
        parents = indices.size();
    }
    layout->values = parents;
    return true;
}

// Densifier writes each stored value where the layout puts it in the dense
// tensor, as the format's converter does.
class Densifier {
public:
    Densifier(const SparseLayout& layout, size_t element, const uint8_t* values, uint8_t* dense)
        : layout_(layout), element_(element), values_(values), dense_(dense), at_(layout.order.size()) {}

    void run() { walk(0, 0); }

private:
    void walk(size_t level, int64_t parent) {
        if (level == layout_.order.size()) return place();
        if (!layout_.sparse[level]) {
            for (int64_t i = 0; i < layout_.size[level]; ++i) {
                at_[level] = i;
                walk(level + 1, parent * layout_.size[level] + i);
            }
            return;
        }
        const std::vector<int64_t>& segments = layout_.segments[level];
        for (int64_t i = segments[static_cast<size_t>(parent)]; i < segments[static_cast<size_t>(parent) + 1]; ++i) {
            at_[level] = layout_.indices[level][static_cast<size_t>(i)];
            walk(level + 1, i);
        }
    }

    // place() copies the next stored value to the element the levels' indices
    // name: the tensor's dimensions' first, each block's within its own.
    void place() {
        const size_t rank = layout_.shape.size();
        std::vector<int64_t> index(rank);
        for (size_t l = 0; l < rank; ++l) index[static_cast<size_t>(layout_.order[l])] = at_[l];
        for (size_t l = rank; l < layout_.order.size(); ++l) {
            const auto j = static_cast<size_t>(layout_.order[l]) - rank;
            int64_t& divided = index[static_cast<size_t>(layout_.blocked[j])];
            divided = divided * layout_.block[j] + at_[l];
        }
        int64_t flat = 0;
        for (size_t d = 0; d < rank; ++d) flat = flat * layout_.shape[d] + index[d];
        memcpy(dense_ + static_cast<size_t>(flat) * element_, values_ + next_ * element_, element_);
        ++next_;
    }

    const SparseLayout& layout_;
    size_t element_;
    const uint8_t* values_;
    uint8_t* dense_;
    std::vector<int64_t> at_;  // the index at each level
    size_t next_ = 0;          // the stored value placed next
};

// halfToFloat() is the float32 of an IEEE half-precision value.
float halfToFloat(uint16_t half) {
    const uint32_t sign = uint32_t{half} >> 15, exponent = (half >> 10) & 0x1f, fraction = half & 0x3ffu;
    float magnitude;
    if (exponent == 0) {
        magnitude = std::ldexp(static_cast<float>(fraction), -24);
    } else if (exponent == 0x1f) {
        magnitude = fraction == 0 ? INFINITY : NAN;
    } else {
        magnitude = std::ldexp(static_cast<float>(fraction | 0x400u), static_cast<int>(exponent) - 25);
    }
    return sign ? -magnitude : magnitude;
}

template <typename T>
int32_t quantum(const uint8_t* data, size_t i) {
    T value;
    memcpy(&value, data + i * sizeof(T), sizeof(T));
    return value;
}

// dequantized() writes the float32 of each element of tensor t, as
// TensorFlow Lite's DEQUANTIZE computes it: a half float widened; a quantum
// less its zero point times its scale, one for the tensor (in double) or
// one per channel along the quantized dimension (in float). The checks
// hold a quantized tensor to a scale and zero point each.
void dequantized(const ModelReader& model, int32_t t, uint8_t* bytes) {
    const auto write = [bytes](size_t i, float value) { memcpy(bytes + i * sizeof value, &value, sizeof value); };
    const Bytes data = model.constant(t);
    const TensorType type = model.type(t);
    const auto count = static_cast<size_t>(elements(model.dims(t)));
    if (type == TensorType_FLOAT16) {
        for (size_t i = 0; i < count; ++i) {
            uint16_t half;
            memcpy(&half, data.data + i * sizeof half, sizeof half);
            write(i, halfToFloat(half));
        }
        return;
    }
    const auto quantized = [&](size_t i) {
        switch (type) {
        case TensorType_INT8: return quantum<int8_t>(data.data, i);
        case TensorType_UINT8: return quantum<uint8_t>(data.data, i);
        case TensorType_INT32: return quantum<int32_t>(data.data, i);
        default: return quantum<int16_t>(data.data, i);
        }
    };
    const QuantizationParameters& q = *model.quantization(t);
    if (q.scale()->size() == 1) {
        const double scale = q.scale()->Get(0);
        const auto zero = static_cast<int32_t>(zeroPointOf(q, 0));
        for (size_t i = 0; i < count; ++i) write(i, static_cast<float>(scale * (int64_t{quantized(i)} - zero)));
        return;
    }
    // The checks hold the scales to one per element of the quantized
    // dimension.
    const Dims dims = model.dims(t);
    const auto dimension = static_cast<size_t>(q.quantized_dimension());
    size_t inner = 1;
    for (size_t d = dimension + 1; d < dims.size(); ++d) inner *= static_cast<size_t>(dims[d]);
    const auto channels = static_cast<size_t>(dims[dimension]);
    for (size_t i = 0; i < count; ++i) {
        const size_t channel = i / inner % channels;
        const auto zero = static_cast<int32_t>(zeroPointOf(q, channel));
        write(i, q.scale()->Get(static_cast<flatbuffers::uoffset_t>(channel)) *
                     static_cast<float>(int64_t{quantized(i)} - zero));
    }
}

}  // namespace

Bytes Weights::of(int32_t tensor) const {
    const auto found = made_.find(tensor);
    if (found == made_.end()) return {};
    return {found->second.bytes.data(), found->second.size};
}

uint64_t Weights::bytes() const {
    uint64_t total = 0;
    for (const auto& entry : made_) total += entry.second.size;
    return total;
}

uint8_t* Weights::make(int32_t tensor, size_t size) {
    Made& made = made_[tensor];
    made.bytes.assign(size + kSlack, 0);
    made.size = size;
    return made.bytes.data();
}

void Weights::budget(uint64_t counted, uint64_t limit) {
    counted_ = counted;
    limit_ = limit;
}

Bytes Weights::floatForm(int32_t tensor) const {
    std::lock_guard<std::mutex> guard(forming_);
    const auto found = float_forms_.find(tensor);
    if (found == float_forms_.end()) return {};
    return {found->second.bytes.data(), found->second.size};
}

bool Weights::keepFloatForm(int32_t tensor, std::vector<uint8_t>* form, std::string* reason) const {
    std::lock_guard<std::mutex> guard(forming_);
    if (float_forms_.count(tensor)) return true;
    const size_t size = form->size() - kSlack;
    const uint64_t needed = counted_ + float_bytes_ + size;
    if (needed > limit_) {
        *reason = "its constants in float32 would take the network to " + aboveMemoryLimit(needed, limit_);
        return false;
    }
    float_forms_.emplace(tensor, Made{std::move(*form), size});
    form->clear();
    float_bytes_ += size;
    return true;
}

std::vector<uint8_t> floatFormOf(const ModelReader& model, int32_t t) {
    const auto size = static_cast<size_t>(elements(model.dims(t))) * sizeof(float);
    std::vector<uint8_t> form(size + kSlack, 0);
    dequantized(model, t, form.data());
    return form;
}

bool madeAtLoad(int code) { return code == kDequantize || code == kDensify; }

bool sparseValues(const Tensor& tensor, uint64_t* values, std::string* problem) {
    SparseLayout layout;
    if (!layoutOf(tensor, &layout, problem)) return false;
    *values = layout.values;
    return true;
}

bool makeWeights(const ModelReader& model, Weights* weights, std::string* reason) {
    std::vector<bool> made(model.tensorCount(), false), needed(model.tensorCount(), false);
    for (const int32_t t : model.outputs()) needed[static_cast<size_t>(t)] = true;
    for (size_t o = 0; o < model.operatorCount(); ++o) {
        const Operator& op = model.op(o);
        const int code = model.code(op);
        const bool constants = std::all_of(op.inputs()->begin(), op.inputs()->end(),
                                           [&](int32_t t) { return static_cast<bool>(model.constant(t)); });
        if (!madeAtLoad(code) || !constants) {
            for (const int32_t t : *op.inputs()) needed[static_cast<size_t>(t)] = true;
            continue;
        }
        const int32_t in = op.inputs()->Get(0), out = op.outputs()->Get(0);
        uint8_t* bytes = weights->make(out, static_cast<size_t>(model.bytes(out)));
        made[static_cast<size_t>(out)] = true;
        if (code == kDequantize) {
            // Widened to float32, which the checks hold its output to be.
            dequantized(model, in, bytes);
            continue;
        }
        SparseLayout layout;
        if (!layoutOf(model.tensor(in), &layout, reason)) return false;
        Densifier(layout, elementSize(model.type(in)), model.constant(in).data, bytes).run();
    }
    for (size_t t = 0; t < made.size(); ++t) {
        if (made[t] && !needed[t]) weights->drop(static_cast<int32_t>(t));
    }
    return true;
}

}  // namespace lumora_tflite
