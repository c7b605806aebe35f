#include "data_moves.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "operator_shapes.h"
#include "thread_pool.h"

namespace lumora_tflite {

namespace {

// Below this many bytes a move runs on the caller's thread alone: waking
// the pool would cost more than it saves.
constexpr size_t kParallelBytes = 64 * 1024;

// spread() runs function over items [0, count) of item_bytes each: on the
// caller's thread where they are few, else on pool in tasks of about
// kParallelBytes, so that few large items still make several tasks.
void spread(pthreadpool_t pool, pthreadpool_task_1d_tile_1d_t function, void* context, size_t count,
            size_t item_bytes) {
    if (!pool || count * item_bytes < kParallelBytes) {
        function(context, 0, count);
        return;
    }
    const size_t tile = std::max<size_t>(1, kParallelBytes / std::max<size_t>(item_bytes, 1));
    parallelize1dTile1d(pool, function, context, count, tile, 0);
}

// The counts of a block along each dimension, and the dimensions of the
// tensors a move reads and writes, which the shape rules hold positive.
using Counts = std::vector<size_t>;

// BlockCopy copies an N-dimensional block of elements: count[d] along
// dimension d, the element at index i read at from_offset + sum(i[d] *
// from_stride[d]) and written at to_offset + sum(i[d] * to_stride[d]), all
// in bytes.
struct BlockCopy {
    size_t input = 0, output = 0;  // which of the operator's tensors
    Counts count;
    std::vector<ptrdiff_t> from_stride, to_stride;
    ptrdiff_t from_offset = 0, to_offset = 0;
    size_t element = 0;
    // For 8-bit values requantized on the way: the value each byte becomes
    // (none: a copy).
    std::vector<uint8_t> table;

    // simplify() merges dimensions that both sides step through as one, so
    // that the innermost run is as long as it can be, and drops
    // dimensions of one.
    void simplify() {
        Counts merged_count;
        std::vector<ptrdiff_t> merged_from, merged_to;
        for (size_t d = 0; d < count.size(); ++d) {
            if (count[d] == 1) continue;
            if (!merged_count.empty() && merged_from.back() == from_stride[d] * static_cast<ptrdiff_t>(count[d]) &&
                merged_to.back() == to_stride[d] * static_cast<ptrdiff_t>(count[d])) {
                merged_count.back() *= count[d];
                merged_from.back() = from_stride[d];
                merged_to.back() = to_stride[d];
                continue;
            }
            merged_count.push_back(count[d]);
            merged_from.push_back(from_stride[d]);
            merged_to.push_back(to_stride[d]);
        }
        count = merged_count;
        from_stride = merged_from;
        to_stride = merged_to;
    }

    size_t elements() const {
        size_t total = 1;
        for (const size_t n : count) total *= n;
        return total;
    }
};

// The contiguous strides, in bytes, of a tensor of dims.
std::vector<ptrdiff_t> contiguous(const Counts& dims, size_t element) {
    std::vector<ptrdiff_t> strides(dims.size());
    ptrdiff_t stride = static_cast<ptrdiff_t>(element);
    for (size_t d = dims.size(); d-- > 0;) {
        strides[d] = stride;
        stride *= static_cast<ptrdiff_t>(dims[d]);
    }
    return strides;
}

struct CopyTask {
    const BlockCopy* copy;
    const uint8_t* from;
    uint8_t* to;
    bool contiguous_rows;  // the innermost dimension is a run of bytes on both sides
    size_t row_bytes;
};

// copyRows() copies rows [first, first + rows) of a block, a row being its
// innermost dimension.
void copyRows(void* context, size_t first, size_t rows) {
    const auto& task = *static_cast<const CopyTask*>(context);
    const BlockCopy& copy = *task.copy;
    const size_t outer = copy.count.size() - 1;
    for (size_t row = first; row < first + rows; ++row) {
        ptrdiff_t from = copy.from_offset, to = copy.to_offset;
        size_t rest = row;
        for (size_t d = outer; d-- > 0;) {
            const size_t index = rest % copy.count[d];
            rest /= copy.count[d];
            from += static_cast<ptrdiff_t>(index) * copy.from_stride[d];
            to += static_cast<ptrdiff_t>(index) * copy.to_stride[d];
        }
        if (!copy.table.empty()) {
            for (size_t i = 0; i < copy.count[outer]; ++i) {
                task.to[to + static_cast<ptrdiff_t>(i) * copy.to_stride[outer]] =
                    copy.table[task.from[from + static_cast<ptrdiff_t>(i) * copy.from_stride[outer]]];
            }
            continue;
        }
        if (task.contiguous_rows) {
            memcpy(task.to + to, task.from + from, task.row_bytes);
            continue;
        }
        for (size_t i = 0; i < copy.count[outer]; ++i) {
            memcpy(task.to + to + static_cast<ptrdiff_t>(i) * copy.to_stride[outer],
                   task.from + from + static_cast<ptrdiff_t>(i) * copy.from_stride[outer], copy.element);
        }
    }
}

void runBlockCopy(const BlockCopy& copy, const uint8_t* from, uint8_t* to, pthreadpool_t pool) {
    if (copy.elements() == 0) return;
    if (copy.count.empty()) {
        if (copy.table.empty()) {
            memcpy(to + copy.to_offset, from + copy.from_offset, copy.element);
        } else {
            to[copy.to_offset] = copy.table[from[copy.from_offset]];
        }
        return;
    }
    const size_t inner = copy.count.back();
    const ptrdiff_t element = static_cast<ptrdiff_t>(copy.element);
    CopyTask task{&copy, from, to, copy.from_stride.back() == element && copy.to_stride.back() == element,
                  inner * copy.element};
    spread(pool, &copyRows, &task, copy.elements() / inner, task.row_bytes);
}

// The facts of a tensor that a move needs.
struct Values {
    Counts dims;
    TensorType type;
    size_t element;
    const QuantizationParameters* quantization;
};

Values valuesOf(const ModelReader& model, int32_t tensor) {
    Values values;
    for (const int64_t dimension : model.dims(tensor)) values.dims.push_back(static_cast<size_t>(dimension));
    values.type = model.type(tensor);
    values.element = elementSize(values.type);
    values.quantization = model.quantization(tensor);
    return values;
}

// A move copies values, so every tensor it touches has one type and one
// quantization.
bool sameValues(const Values& a, const Values& b) {
    return a.type == b.type && sameQuantization(a.quantization, b.quantization);
}

bool eightBits(const Values& values) { return values.type == TensorType_UINT8 || values.type == TensorType_INT8; }

// The one scale and zero point of an 8-bit tensor, which the checks give
// it.
struct Steps {
    float scale;
    int32_t zero_point;
};

Steps stepsOf(const Values& values) {
    const QuantizationParameters& q = *values.quantization;
    return {q.scale()->Get(0), static_cast<int32_t>(zeroPointOf(q, 0))};
}

// The real value an 8-bit tensor's byte stands for.
float realOf(const Values& values, const Steps& steps, uint8_t byte) {
    const int32_t stored = values.type == TensorType_INT8 ? int32_t{static_cast<int8_t>(byte)} : int32_t{byte};
    return steps.scale * static_cast<float>(stored - steps.zero_point);
}

// The byte an 8-bit tensor stores real as: rounded half away from zero to
// its steps, as the format's kernels round, and held to its type.
uint8_t byteOf(const Values& values, const Steps& steps, float real) {
    const float low = values.type == TensorType_INT8 ? -128.0f : 0.0f, high = low + 255.0f;
    const float stored = std::round(real * (1.0f / steps.scale)) + static_cast<float>(steps.zero_point);
    const float held = std::isnan(stored) ? low : std::clamp(stored, low, high);
    return static_cast<uint8_t>(static_cast<int32_t>(held));
}

// byteTable() is the byte of out each byte of in becomes through function,
// as the format's lookup tables of 8-bit functions are made: in's real
// value, the function of it, out's step nearest.
std::vector<uint8_t> byteTable(const Values& in, const Values& out, float (*function)(float)) {
    const Steps from = stepsOf(in), to = stepsOf(out);
    std::vector<uint8_t> table(256);
    for (size_t byte = 0; byte < table.size(); ++byte) {
        table[byte] = byteOf(out, to, function(realOf(in, from, static_cast<uint8_t>(byte))));
    }
    return table;
}

float identity(float x) { return x; }

// axisOf() is axis counted from the front in a rank of rank, which the
// shape rules hold within it.
size_t axisOf(int32_t axis, size_t rank) { return static_cast<size_t>(normalAxis(axis, rank)); }

// Copies runs a list of block copies, one operator's whole work.
class Copies final : public DataMove {
public:
    explicit Copies(std::vector<BlockCopy> copies) : copies_(std::move(copies)) {
        for (BlockCopy& copy : copies_) copy.simplify();
    }

    void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             pthreadpool_t pool) const override {
        for (const BlockCopy& copy : copies_) runBlockCopy(copy, inputs[copy.input], outputs[copy.output], pool);
    }

private:
    std::vector<BlockCopy> copies_;
};

// OneToOne is the task of a move of one input to one output that spread()
// hands its function: the move, and where it reads and writes.
template <typename Move>
struct OneToOne {
    const Move* self;
    const uint8_t* in;
    uint8_t* out;
};

// Elementwise applies a function to every element: a float32 one, or an
// 8-bit one as the table of its 256 values.
class Elementwise final : public DataMove {
public:
    Elementwise(float (*function)(float), size_t count) : function_(function), count_(count) {}
    Elementwise(std::vector<uint8_t> table, size_t count) : table_(std::move(table)), count_(count) {}

    void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             pthreadpool_t pool) const override {
        Task task{this, inputs[0], outputs[0]};
        if (table_.empty()) {
            spread(pool, &applyFunction, &task, count_, sizeof(float));
        } else {
            spread(pool, &applyTable, &task, count_, 1);
        }
    }

private:
    using Task = OneToOne<Elementwise>;
    static void applyFunction(void* context, size_t first, size_t count) {
        const auto& task = *static_cast<const Task*>(context);
        const auto* in = reinterpret_cast<const float*>(task.in);
        auto* out = reinterpret_cast<float*>(task.out);
        for (size_t i = first; i < first + count; ++i) out[i] = task.self->function_(in[i]);
    }
    static void applyTable(void* context, size_t first, size_t count) {
        const auto& task = *static_cast<const Task*>(context);
        for (size_t i = first; i < first + count; ++i) task.out[i] = task.self->table_[task.in[i]];
    }

    float (*function_)(float) = nullptr;
    std::vector<uint8_t> table_;
    size_t count_;
};

// NearestPixels copies, for every output pixel of an NHWC image, the input
// pixel nearest to where it samples.
class NearestPixels final : public DataMove {
public:
    NearestPixels(Counts in, Counts out, size_t element, std::vector<size_t> rows, std::vector<size_t> columns)
        : in_(std::move(in)),
          out_(std::move(out)),
          element_(element),
          rows_(std::move(rows)),
          columns_(std::move(columns)) {}

    void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             pthreadpool_t pool) const override {
        Task task{this, inputs[0], outputs[0]};
        spread(pool, &copy, &task, out_[0] * out_[1], out_[2] * out_[3] * element_);
    }

private:
    using Task = OneToOne<NearestPixels>;
    // copy() fills output rows [first, first + count), a row being one
    // image's row.
    static void copy(void* context, size_t first, size_t count) {
        const auto& task = *static_cast<const Task*>(context);
        const NearestPixels& self = *task.self;
        const size_t pixel = self.in_[3] * self.element_;
        for (size_t row = first; row < first + count; ++row) {
            const size_t image = row / self.out_[1], y = row % self.out_[1];
            const uint8_t* from = task.in + (image * self.in_[1] + self.rows_[y]) * self.in_[2] * pixel;
            uint8_t* to = task.out + row * self.out_[2] * pixel;
            for (size_t x = 0; x < self.out_[2]; ++x) memcpy(to + x * pixel, from + self.columns_[x] * pixel, pixel);
        }
    }

    Counts in_, out_;
    size_t element_;
    std::vector<size_t> rows_, columns_;  // the input row and column each output's samples
};

// nearestSources() is the input index each of out output indices samples,
// as the format rounds them.
std::vector<size_t> nearestSources(size_t in, size_t out, bool align_corners, bool half_pixel_centers) {
    const float scale = align_corners && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                                 : static_cast<float>(in) / static_cast<float>(out);
    const float offset = half_pixel_centers ? 0.5f : 0.0f;
    std::vector<size_t> sources(out);
    for (size_t i = 0; i < out; ++i) {
        const float at = (static_cast<float>(i) + offset) * scale;
        const float rounded = align_corners ? std::round(at) : std::floor(at);
        sources[i] = std::min(static_cast<size_t>(std::max(rounded, 0.0f)), in - 1);
    }
    return sources;
}

// One axis of a bilinear resize: for each output index, the two input
// indices it blends and the weight of the second, as TensorFlow Lite's
// ComputeInterpolationValues() has them.
struct Blend {
    std::vector<size_t> lower, upper;
    std::vector<float> weight;
};

Blend bilinearSources(size_t in, size_t out, bool align_corners, bool half_pixel_centers) {
    const float scale = align_corners && out > 1 ? static_cast<float>(in - 1) / static_cast<float>(out - 1)
                                                 : static_cast<float>(in) / static_cast<float>(out);
    Blend blend;
    for (size_t i = 0; i < out; ++i) {
        const float at =
            half_pixel_centers ? (static_cast<float>(i) + 0.5f) * scale - 0.5f : static_cast<float>(i) * scale;
        const auto lower = static_cast<int64_t>(std::floor(at));
        const int64_t upper = std::min(static_cast<int64_t>(std::ceil(at)), static_cast<int64_t>(in) - 1);
        const int64_t clamped = std::max<int64_t>(lower, 0);
        blend.lower.push_back(static_cast<size_t>(clamped));
        blend.upper.push_back(static_cast<size_t>(std::max<int64_t>(upper, 0)));
        // The format weighs by the distance from the clamped lower index.
        blend.weight.push_back(at - static_cast<float>(clamped));
    }
    return blend;
}

// BilinearPixels blends, for every output pixel of a float32 NHWC image,
// the four input pixels around where it samples.
class BilinearPixels final : public DataMove {
public:
    BilinearPixels(Counts in, Counts out, Blend rows, Blend columns)
        : in_(std::move(in)), out_(std::move(out)), rows_(std::move(rows)), columns_(std::move(columns)) {}

    void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             pthreadpool_t pool) const override {
        Task task{this, inputs[0], outputs[0]};
        spread(pool, &blend, &task, out_[0] * out_[1], out_[2] * out_[3] * sizeof(float));
    }

private:
    using Task = OneToOne<BilinearPixels>;
    static void blend(void* context, size_t first, size_t count) {
        const auto& task = *static_cast<const Task*>(context);
        const BilinearPixels& self = *task.self;
        const auto* in = reinterpret_cast<const float*>(task.in);
        auto* out = reinterpret_cast<float*>(task.out);
        const size_t channels = self.in_[3], row = self.in_[2] * channels;
        for (size_t r = first; r < first + count; ++r) {
            const size_t image = r / self.out_[1], y = r % self.out_[1];
            const float* image_in = in + image * self.in_[1] * row;
            const float* top = image_in + self.rows_.lower[y] * row;
            const float* bottom = image_in + self.rows_.upper[y] * row;
            const float dy = self.rows_.weight[y];
            float* to = out + r * self.out_[2] * channels;
            for (size_t x = 0; x < self.out_[2]; ++x) {
                const size_t left = self.columns_.lower[x] * channels, right = self.columns_.upper[x] * channels;
                const float dx = self.columns_.weight[x];
                for (size_t c = 0; c < channels; ++c) {
                    to[x * channels + c] = top[left + c] * (1 - dy) * (1 - dx) + bottom[left + c] * dy * (1 - dx) +
                                           top[right + c] * (1 - dy) * dx + bottom[right + c] * dy * dx;
                }
            }
        }
    }

    Counts in_, out_;
    Blend rows_, columns_;
};

// The bounds a clamp of activation puts on a float, as TensorFlow Lite's
// CalculateActivationRange() has them: none is the finite floats.
void boundsOf(ActivationFunctionType activation, float* low, float* high) {
    *low = activation == ActivationFunctionType_RELU_N1_TO_1 ? -1.0f
           : activation == ActivationFunctionType_NONE       ? std::numeric_limits<float>::lowest()
                                                             : 0.0f;
    *high = activation == ActivationFunctionType_RELU_N1_TO_1 ? 1.0f
            : activation == ActivationFunctionType_RELU6      ? 6.0f
                                                              : std::numeric_limits<float>::max();
}

// The window of one of MediaPipe's poolings over an NHWC image: its input's
// and output's dimensions, its filter and strides, the padding before its
// first row and column.
struct PoolWindow {
    Counts in, out;
    int64_t filter_h, filter_w, stride_h, stride_w, pad_h, pad_w;
};

// ArgmaxPixels writes, for every pixel and channel of MediaPipe's
// MaxPoolingWithArgmax2D, the largest value of its window, clamped, and
// where in the window it lies (its row times the window's width plus its
// column, and 0.1, as a float), the first of equals; none larger than the
// lowest float is at 0.
class ArgmaxPixels final : public DataMove {
public:
    ArgmaxPixels(PoolWindow window, float low, float high) : window_(std::move(window)), low_(low), high_(high) {}

    void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             pthreadpool_t pool) const override {
        Task task{this, reinterpret_cast<const float*>(inputs[0]), reinterpret_cast<float*>(outputs[0]),
                  reinterpret_cast<float*>(outputs[1])};
        const Counts& out = window_.out;
        spread(pool, &rows, &task, out[0] * out[1], out[2] * out[3] * sizeof(float));
    }

private:
    struct Task {
        const ArgmaxPixels* self;
        const float* in;
        float* out;
        float* indices;
    };

    static void rows(void* context, size_t first, size_t count) {
        const auto& task = *static_cast<const Task*>(context);
        const PoolWindow& w = task.self->window_;
        const auto height = static_cast<int64_t>(w.in[1]), width = static_cast<int64_t>(w.in[2]);
        const size_t channels = w.in[3];
        for (size_t row = first; row < first + count; ++row) {
            const size_t image = row / w.out[1];
            const int64_t y0 = static_cast<int64_t>(row % w.out[1]) * w.stride_h - w.pad_h;
            for (size_t x = 0; x < w.out[2]; ++x) {
                const int64_t x0 = static_cast<int64_t>(x) * w.stride_w - w.pad_w;
                for (size_t c = 0; c < channels; ++c) {
                    float largest = std::numeric_limits<float>::lowest();
                    int64_t at_y = 0, at_x = 0;
                    for (int64_t fy = std::max<int64_t>(0, -y0); fy < std::min(w.filter_h, height - y0); ++fy) {
                        for (int64_t fx = std::max<int64_t>(0, -x0); fx < std::min(w.filter_w, width - x0); ++fx) {
                            const float value = task.in[((image * w.in[1] + static_cast<size_t>(y0 + fy)) * w.in[2] +
                                                         static_cast<size_t>(x0 + fx)) *
                                                            channels +
                                                        c];
                            if (value > largest) largest = value, at_y = fy, at_x = fx;
                        }
                    }
                    const size_t at = (row * w.out[2] + x) * channels + c;
                    task.out[at] = std::min(std::max(largest, task.self->low_), task.self->high_);
                    task.indices[at] = static_cast<float>(at_y * w.filter_w + at_x) + 0.1f;
                }
            }
        }
    }

    PoolWindow window_;
    float low_, high_;
};

// UnpooledPixels writes MediaPipe's MaxUnpooling2D: zeros, and each value
// of its input where its index (truncated to an int, its row in the window
// its quotient by the window's width, its column the remainder) puts it in
// its pixel's window; an index that puts it outside the output, or is no
// number an int holds, puts it nowhere. Windows may overlap, so the values
// are put in the order the format's kernel puts them, the last of a place
// the one it keeps: on the caller's thread alone.
class UnpooledPixels final : public DataMove {
public:
    explicit UnpooledPixels(PoolWindow window) : window_(std::move(window)) {}

    void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             pthreadpool_t) const override {
        const PoolWindow& w = window_;
        const auto* in = reinterpret_cast<const float*>(inputs[0]);
        const auto* indices = reinterpret_cast<const float*>(inputs[1]);
        auto* out = reinterpret_cast<float*>(outputs[0]);
        std::fill(out, out + w.out[0] * w.out[1] * w.out[2] * w.out[3], 0.0f);
        const size_t channels = w.in[3];
        size_t at = 0;
        for (size_t image = 0; image < w.in[0]; ++image) {
            for (size_t y = 0; y < w.in[1]; ++y) {
                for (size_t x = 0; x < w.in[2]; ++x) {
                    for (size_t c = 0; c < channels; ++c, ++at) {
                        const float index = indices[at];
                        if (!(index > kIntBelow && index < kIntAbove)) continue;
                        const auto place = static_cast<int32_t>(index);
                        const int64_t oy = static_cast<int64_t>(y) * w.stride_h - w.pad_h + place / w.filter_w;
                        const int64_t ox = static_cast<int64_t>(x) * w.stride_w - w.pad_w + place % w.filter_w;
                        if (oy < 0 || ox < 0 || oy >= static_cast<int64_t>(w.out[1]) ||
                            ox >= static_cast<int64_t>(w.out[2])) {
                            continue;
                        }
                        out[((image * w.out[1] + static_cast<size_t>(oy)) * w.out[2] + static_cast<size_t>(ox)) *
                                channels +
                            c] = in[at];
                    }
                }
            }
        }
    }

private:
    // The floats an int truncates from lie strictly between these.
    static constexpr float kIntBelow = -2147483904.0f, kIntAbove = 2147483648.0f;

    PoolWindow window_;
};

float tanhOf(float x) { return std::tanh(x); }
float expOf(float x) { return std::exp(x); }

// Planner reads the operator a plan is built for, and refuses it with a
// reason.
class Planner {
public:
    explicit Planner(const OperatorView& view) : view_(view) {}

    size_t inputs() const { return view_.inputs(); }
    size_t outputs() const { return view_.outputs(); }
    Values input(size_t i) const { return valuesOf(view_.model(), view_.input(i)); }
    Values output(size_t i) const { return valuesOf(view_.model(), view_.output(i)); }
    std::vector<int32_t> constant(size_t i) const { return view_.int32s(i); }

    std::nullptr_t refuse(const std::string& reason) const {
        view_.refuse(reason);
        return nullptr;
    }

    // The output i holds values as input does: the shape rules held its
    // shape, but not its quantization.
    bool outputIs(size_t i, const Values& input) const {
        if (sameValues(output(i), input)) return true;
        return view_.refuse("its output " + std::to_string(i) + " differs from its input in type or quantization");
    }

    const Operator& op() const { return view_.op(); }
    const OperatorView& view() const { return view_; }

private:
    const OperatorView& view_;
};

// A copy of all of from into the part of to that starts at offset along
// axis.
BlockCopy intoPart(size_t input, size_t output, const Values& from, const Counts& to_dims, size_t axis, size_t offset) {
    BlockCopy copy;
    copy.input = input;
    copy.output = output;
    copy.count = from.dims;
    copy.element = from.element;
    copy.from_stride = contiguous(from.dims, from.element);
    copy.to_stride = contiguous(to_dims, from.element);
    copy.to_offset = static_cast<ptrdiff_t>(offset) * copy.to_stride[axis];
    return copy;
}

// The part of from that starts at offset along axis, into all of to.
BlockCopy fromPart(size_t input, size_t output, const Values& from, const Counts& to_dims, size_t axis, size_t offset) {
    BlockCopy copy;
    copy.input = input;
    copy.output = output;
    copy.count = to_dims;
    copy.element = from.element;
    copy.from_stride = contiguous(from.dims, from.element);
    copy.to_stride = contiguous(to_dims, from.element);
    copy.from_offset = static_cast<ptrdiff_t>(offset) * copy.from_stride[axis];
    return copy;
}

std::unique_ptr<DataMove> concatenation(const Planner& p) {
    const auto* options = p.op().builtin_options_as_ConcatenationOptions();
    if (options->fused_activation_function() != ActivationFunctionType_NONE) {
        return p.refuse("a fused activation is not run on a concatenation");
    }
    const Values first = p.input(0), out = p.output(0);
    const size_t axis = axisOf(options->axis(), first.dims.size());
    std::vector<BlockCopy> copies;
    size_t offset = 0;
    for (size_t i = 0; i < p.inputs(); ++i) {
        const Values in = p.input(i);
        // 8-bit inputs of other steps than the output's are requantized
        // to its.
        const bool requantized = eightBits(in) && in.type == out.type && !sameValues(in, out);
        if (!requantized && !sameValues(in, out)) return p.refuse("its inputs differ in type or quantization");
        copies.push_back(intoPart(i, 0, in, out.dims, axis, offset));
        if (requantized) copies.back().table = byteTable(in, out, &identity);
        offset += in.dims[axis];
    }
    return std::make_unique<Copies>(std::move(copies));
}

// splitInto() splits the operator's input along axis into parts of the
// given sizes, one per output.
std::unique_ptr<DataMove> splitInto(const Planner& p, size_t input, const Values& in, size_t axis,
                                    const std::vector<size_t>& sizes) {
    std::vector<BlockCopy> copies;
    size_t offset = 0;
    for (size_t o = 0; o < sizes.size(); ++o) {
        Counts dims = in.dims;
        dims[axis] = sizes[o];
        if (!p.outputIs(o, in)) return nullptr;
        copies.push_back(fromPart(input, o, in, dims, axis, offset));
        offset += sizes[o];
    }
    return std::make_unique<Copies>(std::move(copies));
}

std::unique_ptr<DataMove> split(const Planner& p) {
    // SPLIT's inputs are the axis, then the tensor.
    const Values in = p.input(1);
    const size_t axis = axisOf(p.constant(0)[0], in.dims.size());
    const size_t parts = p.outputs();
    return splitInto(p, 1, in, axis, std::vector<size_t>(parts, in.dims[axis] / parts));
}

std::unique_ptr<DataMove> splitV(const Planner& p) {
    const Values in = p.input(0);
    const std::vector<int32_t> sizes_value = p.constant(1);
    const size_t axis = axisOf(p.constant(2)[0], in.dims.size());
    // One size may be -1: the rest of the axis.
    std::vector<size_t> sizes;
    size_t known = 0;
    for (const int32_t size : sizes_value) {
        if (size != -1) known += static_cast<size_t>(size);
    }
    for (const int32_t size : sizes_value)
        sizes.push_back(size == -1 ? in.dims[axis] - known : static_cast<size_t>(size));
    return splitInto(p, 0, in, axis, sizes);
}

std::unique_ptr<DataMove> slice(const Planner& p) {
    const Values in = p.input(0);
    const std::vector<int32_t> begin = p.constant(1), size = p.constant(2);
    BlockCopy copy;
    copy.element = in.element;
    copy.from_stride = contiguous(in.dims, in.element);
    for (size_t d = 0; d < in.dims.size(); ++d) {
        const int64_t dimension = static_cast<int64_t>(in.dims[d]);
        const int64_t from = begin[d];
        const int64_t count = size[d] == -1 ? dimension - from : size[d];
        copy.count.push_back(static_cast<size_t>(count));
        copy.from_offset += static_cast<ptrdiff_t>(from) * copy.from_stride[d];
    }
    if (!p.outputIs(0, in)) return nullptr;
    copy.to_stride = contiguous(copy.count, in.element);
    return std::make_unique<Copies>(std::vector<BlockCopy>{copy});
}

std::unique_ptr<DataMove> stridedSlice(const Planner& p) {
    const Values in = p.input(0);
    std::vector<SliceAxis> axes;
    if (!stridedSliceAxes(p.view(), &axes)) return nullptr;
    BlockCopy copy;
    copy.element = in.element;
    const std::vector<ptrdiff_t> in_strides = contiguous(in.dims, in.element);
    for (size_t d = 0; d < axes.size(); ++d) {
        const SliceAxis& axis = axes[d];
        if (axis.count == 0) return std::make_unique<Copies>(std::vector<BlockCopy>{});
        copy.from_offset += static_cast<ptrdiff_t>(axis.first) * in_strides[d];
        copy.count.push_back(static_cast<size_t>(axis.count));
        copy.from_stride.push_back(static_cast<ptrdiff_t>(axis.step) * in_strides[d]);
    }
    if (!p.outputIs(0, in)) return nullptr;
    copy.to_stride = contiguous(copy.count, in.element);
    return std::make_unique<Copies>(std::vector<BlockCopy>{copy});
}

std::unique_ptr<DataMove> transpose(const Planner& p) {
    const Values in = p.input(0);
    const std::vector<int32_t> permutation = p.constant(1);
    if (!p.outputIs(0, in)) return nullptr;
    BlockCopy copy;
    copy.element = in.element;
    copy.count = p.output(0).dims;
    copy.to_stride = contiguous(copy.count, in.element);
    const std::vector<ptrdiff_t> in_strides = contiguous(in.dims, in.element);
    for (const int32_t axis : permutation) copy.from_stride.push_back(in_strides[axis]);
    return std::make_unique<Copies>(std::vector<BlockCopy>{copy});
}

std::unique_ptr<DataMove> pack(const Planner& p) {
    const auto* options = p.op().builtin_options_as_PackOptions();
    const Values first = p.input(0);
    const size_t axis = axisOf(options->axis(), first.dims.size() + 1);
    if (!p.outputIs(0, first)) return nullptr;
    const Counts dims = p.output(0).dims;
    std::vector<BlockCopy> copies;
    for (size_t i = 0; i < p.inputs(); ++i) {
        Values in = p.input(i);
        if (!sameValues(in, first)) return p.refuse("its inputs differ");
        in.dims.insert(in.dims.begin() + static_cast<ptrdiff_t>(axis), 1);
        copies.push_back(intoPart(i, 0, in, dims, axis, i));
    }
    return std::make_unique<Copies>(std::move(copies));
}

std::unique_ptr<DataMove> unpack(const Planner& p) {
    const auto* options = p.op().builtin_options_as_UnpackOptions();
    const Values in = p.input(0);
    const size_t axis = axisOf(options->axis(), in.dims.size());
    // Each output is the input's slice at one index of the axis.
    Counts kept = in.dims;
    kept[axis] = 1;
    std::vector<BlockCopy> copies;
    for (size_t o = 0; o < p.outputs(); ++o) {
        if (!p.outputIs(o, in)) return nullptr;
        copies.push_back(fromPart(0, o, in, kept, axis, o));
    }
    return std::make_unique<Copies>(std::move(copies));
}

std::unique_ptr<DataMove> resizeNearest(const Planner& p) {
    const Values in = p.input(0);
    if (!p.outputIs(0, in)) return nullptr;
    const Counts out = p.output(0).dims;
    const auto* options = p.op().builtin_options_as_ResizeNearestNeighborOptions();
    const bool align = options->align_corners(), half = options->half_pixel_centers();
    return std::make_unique<NearestPixels>(in.dims, out, in.element, nearestSources(in.dims[1], out[1], align, half),
                                           nearestSources(in.dims[2], out[2], align, half));
}

std::unique_ptr<DataMove> resizeBilinear(const Planner& p) {
    const Values in = p.input(0);
    if (in.type != TensorType_FLOAT32) return p.refuse("it is run on float32 tensors only");
    if (!p.outputIs(0, in)) return nullptr;
    const Counts out = p.output(0).dims;
    const auto* options = p.op().builtin_options_as_ResizeBilinearOptions();
    const bool align = options->align_corners(), half = options->half_pixel_centers();
    return std::make_unique<BilinearPixels>(in.dims, out, bilinearSources(in.dims[1], out[1], align, half),
                                            bilinearSources(in.dims[2], out[2], align, half));
}

size_t countOf(const Values& values) {
    size_t count = 1;
    for (const size_t dimension : values.dims) count *= dimension;
    return count;
}

// A function of 8-bit values is the table of its 256, as the format's
// kernels make it.
std::unique_ptr<DataMove> elementwise(const Planner& p, float (*function)(float)) {
    const Values in = p.input(0), out = p.output(0);
    if (eightBits(in) && out.type == in.type)
        return std::make_unique<Elementwise>(byteTable(in, out, function), countOf(in));
    if (in.type != TensorType_FLOAT32) return p.refuse("it is run on float32 and 8-bit tensors only");
    if (!p.outputIs(0, in)) return nullptr;
    return std::make_unique<Elementwise>(function, countOf(in));
}

// poolWindow() is the window of one of MediaPipe's poolings of p, its
// padding as TensorFlow Lite's ComputePadding() has it: of the window over
// the input for the pooling; for the unpooling, of the window over its
// output that would pool it back to its input.
PoolWindow poolWindow(const Planner& p, const CustomWindow& window, bool unpooling) {
    PoolWindow pool{
        p.input(0).dims, p.output(0).dims, window.filter_h, window.filter_w, window.stride_h, window.stride_w, 0, 0};
    const Counts& windowed = unpooling ? pool.out : pool.in;
    const Counts& pooled = unpooling ? pool.in : pool.out;
    // ComputePadding() reads the sizes alone: as SAME pads, whatever the
    // options' padding.
    pool.pad_h = windowPadding(static_cast<int64_t>(windowed[1]), static_cast<int64_t>(pooled[1]), window.filter_h,
                               window.stride_h, 1, Padding_SAME)
                     .before;
    pool.pad_w = windowPadding(static_cast<int64_t>(windowed[2]), static_cast<int64_t>(pooled[2]), window.filter_w,
                               window.stride_w, 1, Padding_SAME)
                     .before;
    return pool;
}

std::unique_ptr<DataMove> poolWithArgmax(const Planner& p) {
    CustomWindow window;
    if (!customWindow(p.view(), true, &window)) return nullptr;
    float low, high;
    boundsOf(window.activation, &low, &high);
    return std::make_unique<ArgmaxPixels>(poolWindow(p, window, false), low, high);
}

std::unique_ptr<DataMove> unpool(const Planner& p) {
    CustomWindow window;
    if (!customWindow(p.view(), true, &window)) return nullptr;
    return std::make_unique<UnpooledPixels>(poolWindow(p, window, true));
}

std::unique_ptr<DataMove> hyperbolicTangent(const Planner& p) { return elementwise(p, &tanhOf); }
std::unique_ptr<DataMove> exponential(const Planner& p) { return elementwise(p, &expOf); }

// Reals reads and writes the real values of a float32 or 8-bit tensor.
class Reals {
public:
    explicit Reals(const Values& values) : values_(values), steps_(eightBits(values) ? stepsOf(values) : Steps{1, 0}) {}

    float at(const uint8_t* data, size_t i) const {
        if (eightBits(values_)) return realOf(values_, steps_, data[i]);
        float value;
        memcpy(&value, data + i * sizeof value, sizeof value);
        return value;
    }
    void put(uint8_t* data, size_t i, float value) const {
        if (eightBits(values_)) {
            data[i] = byteOf(values_, steps_, value);
        } else {
            memcpy(data + i * sizeof value, &value, sizeof value);
        }
    }

private:
    Values values_;
    Steps steps_;
};

// L2Rows divides each row of a tensor's innermost dimension by its length,
// as L2_NORMALIZATION does: x / max(sqrt(sum of x^2), 1e-6), summed in
// float in the row's order.
class L2Rows final : public DataMove {
public:
    L2Rows(const Values& in, const Values& out, size_t rows, size_t length)
        : in_(in), out_(out), rows_(rows), length_(length) {}

    void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             pthreadpool_t pool) const override {
        Task task{this, inputs[0], outputs[0]};
        spread(pool, &normalize, &task, rows_, length_ * sizeof(float));
    }

private:
    using Task = OneToOne<L2Rows>;
    static void normalize(void* context, size_t first, size_t count) {
        const auto& task = *static_cast<const Task*>(context);
        const L2Rows& self = *task.self;
        constexpr float kEpsilon = 1e-6f;
        for (size_t row = first; row < first + count; ++row) {
            const size_t start = row * self.length_;
            float squares = 0;
            for (size_t i = start; i < start + self.length_; ++i) {
                const float x = self.in_.at(task.in, i);
                squares += x * x;
            }
            const float length = std::max(std::sqrt(squares), kEpsilon);
            for (size_t i = start; i < start + self.length_; ++i)
                self.out_.put(task.out, i, self.in_.at(task.in, i) / length);
        }
    }

    Reals in_, out_;
    size_t rows_, length_;
};

std::unique_ptr<DataMove> l2Normalization(const Planner& p) {
    const Values in = p.input(0), out = p.output(0);
    if (!(in.type == TensorType_FLOAT32 || eightBits(in)) || out.type != in.type) {
        return p.refuse("it is run on float32 and 8-bit tensors only");
    }
    const size_t length = in.dims.back();
    return std::make_unique<L2Rows>(in, out, countOf(in) / length, length);
}

// Means averages a tensor over some of its axes: each output element the
// mean of the input's elements at its place on the axes kept, summed in
// float in the input's order. An 8-bit mean averages the stored values and
// rounds the real mean to the output's steps, as the format's does.
class Means final : public DataMove {
public:
    // bases is where each output element's elements start in the input, by
    // element; offsets where each of them lies from there.
    Means(const Values& in, const Values& out, std::vector<size_t> bases, std::vector<size_t> offsets)
        : in_(in), reals_in_(in), reals_out_(out), bases_(std::move(bases)), offsets_(std::move(offsets)) {}

    void run(const std::vector<const uint8_t*>& inputs, const std::vector<uint8_t*>& outputs,
             pthreadpool_t pool) const override {
        Task task{this, inputs[0], outputs[0]};
        spread(pool, &average, &task, bases_.size(), offsets_.size() * in_.element);
    }

private:
    using Task = OneToOne<Means>;
    static void average(void* context, size_t first, size_t count) {
        const auto& task = *static_cast<const Task*>(context);
        const Means& self = *task.self;
        const auto n = static_cast<float>(self.offsets_.size());
        for (size_t cell = first; cell < first + count; ++cell) {
            const size_t base = self.bases_[cell];
            if (!eightBits(self.in_)) {
                float sum = 0;
                for (const size_t offset : self.offsets_) sum += self.reals_in_.at(task.in, base + offset);
                self.reals_out_.put(task.out, cell, sum / n);
                continue;
            }
            int64_t sum = 0;
            for (const size_t offset : self.offsets_) {
                const uint8_t byte = task.in[base + offset];
                sum += self.in_.type == TensorType_INT8 ? int64_t{static_cast<int8_t>(byte)} : int64_t{byte};
            }
            const Steps steps = stepsOf(self.in_);
            const float stored_mean = static_cast<float>(sum) / n;
            self.reals_out_.put(task.out, cell, steps.scale * (stored_mean - static_cast<float>(steps.zero_point)));
        }
    }

    Values in_;
    Reals reals_in_, reals_out_;
    std::vector<size_t> bases_, offsets_;
};

// indexOffsets() is where each element of the block of counts lies in a
// tensor of strides, in row-major order, in elements.
std::vector<size_t> indexOffsets(const Counts& counts, const Counts& strides) {
    std::vector<size_t> offsets{0};
    for (size_t d = 0; d < counts.size(); ++d) {
        std::vector<size_t> grown;
        for (const size_t offset : offsets) {
            for (size_t i = 0; i < counts[d]; ++i) grown.push_back(offset + i * strides[d]);
        }
        offsets = std::move(grown);
    }
    return offsets;
}

// MEAN over any axes, where XNNPACK's mean over height and width does not
// serve.
std::unique_ptr<DataMove> mean(const Planner& p) {
    const Values in = p.input(0), out = p.output(0);
    if (!(in.type == TensorType_FLOAT32 || eightBits(in)) || out.type != in.type) {
        return p.refuse("it is run on float32 and 8-bit tensors only");
    }
    std::vector<bool> reduced(in.dims.size(), false);
    for (const int32_t axis : p.constant(1)) reduced[axisOf(axis, in.dims.size())] = true;
    Counts strides(in.dims.size(), 1), kept_counts, kept_strides, reduced_counts, reduced_strides;
    for (size_t d = in.dims.size(); d-- > 1;) strides[d - 1] = strides[d] * in.dims[d];
    for (size_t d = 0; d < in.dims.size(); ++d) {
        (reduced[d] ? reduced_counts : kept_counts).push_back(in.dims[d]);
        (reduced[d] ? reduced_strides : kept_strides).push_back(strides[d]);
    }
    return std::make_unique<Means>(in, out, indexOffsets(kept_counts, kept_strides),
                                   indexOffsets(reduced_counts, reduced_strides));
}

struct MovePlan {
    int code;
    std::unique_ptr<DataMove> (*plan)(const Planner&);
};

const MovePlan kMovePlans[] = {
#define MODULE_OPERATOR(NAME, Id, code, Options, required, min_in, max_in, min_out, max_out, constants, int32s, \
                        per_channel, shape, working, armnn, plan)                                               \
    {code, plan},
#include "operators.def"
};

const MovePlan kFallbackPlans[] = {
#define FALLBACK_OPERATOR(NAME, Id, plan) {k##Id, plan},
#include "operators.def"
};

const MovePlan* movePlanOf(int code) {
    const MovePlan* entry = rowOf(kMovePlans, code);
    return entry ? entry : rowOf(kFallbackPlans, code);
}

}  // namespace

bool movesOperator(int code) { return rowOf(kMovePlans, code) != nullptr; }

bool movesWhereXnnpackDoesNot(int code) { return rowOf(kFallbackPlans, code) != nullptr; }

bool planDataMove(const OperatorView& v, std::unique_ptr<DataMove>* move) {
    const MovePlan* entry = movePlanOf(v.code());
    if (!entry) return v.refuse("it is not moved here");
    *move = entry->plan(Planner(v));
    return *move != nullptr;
}

bool planBilinearResize(const OperatorView& v, std::unique_ptr<DataMove>* move) {
    if (v.code() != kResizeBilinear) return v.refuse("it is not a bilinear resize");
    *move = resizeBilinear(Planner(v));
    return *move != nullptr;
}

}  // namespace lumora_tflite
