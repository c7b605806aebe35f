// The XNNPACK engine: a checked model translated into XNNPACK subgraphs and
// run on XNNPACK's runtime, the engine phones' CPUs run TensorFlow Lite
// networks on. Each operator is tried alone on XNNPACK, as it is or in
// float32 where XNNPACK lacks its 8-bit kernel; the operators XNNPACK lacks
// (concatenation, split, slice, transpose, pack, nearest resize, tanh, exp,
// L2 normalization, means over other axes, MediaPipe's pooling with argmax
// and unpooling) run in the module between
// XNNPACK's parts, so that a network of both runs here whole: each run of
// operators XNNPACK takes is one part, and the tensors that pass between
// parts lie in buffers of the engine's own. This file plans the parts and
// runs them; xnnpack_values.cpp defines their values and
// xnnpack_translations.cpp their operators.
#include <pthreadpool.h>
#include <unistd.h>
#include <xnnpack.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <set>

#include "data_moves.h"
#include "engine.h"
#include "model_reader.h"
#include "thread_pool.h"
#include "xnnpack_translations.h"
#include "xnnpack_values.h"

namespace lumora_tflite {

namespace {

bool initialised(std::string* error) {
    static const xnn_status status = xnn_initialize(nullptr);
    if (status != xnn_status_success) {
        *error = "XNNPACK does not initialise on this processor";
        return false;
    }
    return true;
}

struct RuntimeDeleter {
    void operator()(xnn_runtime* runtime) const { xnn_delete_runtime(runtime); }
};
struct SubgraphDeleter {
    void operator()(xnn_subgraph* subgraph) const { xnn_delete_subgraph(subgraph); }
};
struct FreeDeleter {
    void operator()(void* memory) const { free(memory); }
};
using Runtime = std::unique_ptr<xnn_runtime, RuntimeDeleter>;
using Subgraph = std::unique_ptr<xnn_subgraph, SubgraphDeleter>;
using Memory = std::unique_ptr<uint8_t, FreeDeleter>;

// The alignment of the engine's own buffers: a cache line.
constexpr size_t kBufferAlignment = 64;

// alignedMemory() is bytes of memory, kBufferAlignment-aligned, with the
// extra bytes XNNPACK may read past a buffer's end; null where none is had.
Memory alignedMemory(size_t bytes) {
    const size_t rounded = (bytes + XNN_EXTRA_BYTES + kBufferAlignment - 1) / kBufferAlignment * kBufferAlignment;
    return Memory(static_cast<uint8_t*>(aligned_alloc(kBufferAlignment, rounded)));
}

// Where a tensor's values lie during an inference.
struct Place {
    enum Kind { kNowhere, kInput, kOutput, kBuffer, kConstant } kind = kNowhere;
    size_t index = 0;                   // of the input, output or buffer
    const uint8_t* constant = nullptr;  // of a constant
};

// A part: one XNNPACK runtime, with the tensors it reads and writes from
// outside it, by external value id.
struct Part {
    Runtime runtime;
    std::vector<int32_t> externals;          // tensor of external value id i
    std::vector<xnn_external_value> set_up;  // the values of the last setup
    uint32_t set_up_threads = 0;             // the threads XNNPACK was told then
};

// A data move, with its tensors and room for their pointers in a run.
struct Move {
    std::unique_ptr<DataMove> move;
    std::vector<int32_t> inputs, outputs;
    std::vector<const uint8_t*> from;
    std::vector<uint8_t*> to;
};

struct Step {
    std::unique_ptr<Part> part;
    std::unique_ptr<Move> move;
};

// The network as XNNPACK parts and the module's moves, built once at load.
class XnnpackEngine final : public Engine {
public:
    explicit XnnpackEngine(const CheckedModel& checked)
        : model_(*GetModel(checked.bytes.data()), 0, &checked.weights) {}

    bool build(uint32_t threads, std::string* error);

    bool run(const void* const* inputs, void* const* outputs, std::string* error) override;

    std::string describe() const override {
        size_t parts = 0, moves = 0;
        for (const Step& step : steps_) (step.part ? parts : moves) += 1;
        std::string text = "XNNPACK, " + std::to_string(threads_) + (threads_ == 1 ? " thread" : " threads");
        if (pool_.real()) text += " of pthreadpool";
        if (moves > 0) {
            text += ", " + std::to_string(parts) + (parts == 1 ? " part" : " parts") + " and " + std::to_string(moves) +
                    (moves == 1 ? " data move" : " data moves") + " of the module";
        }
        return text;
    }

private:
    bool plan(std::string* error);
    bool buildPart(size_t first, size_t end, std::string* error);

    uint8_t* pointerOf(int32_t tensor, const void* const* inputs, void* const* outputs) const;

    const ModelReader model_;
    std::vector<Place> places_;  // by tensor
    Pool pool_;
    uint32_t threads_ = 1;
    std::vector<Step> steps_;
    std::vector<Memory> buffers_;
    std::vector<size_t> bytes_;                              // by tensor
    std::vector<std::pair<int32_t, size_t>> output_copies_;  // tensor, output
    Kept kept_;
    // The operators that run, in order: each one's index in the model, its
    // form on XNNPACK, and the module's plan of it where the module runs it.
    std::vector<const Operator*> ops_;
    std::vector<size_t> indices_;
    std::vector<Form> forms_;
    std::vector<std::unique_ptr<DataMove>> moves_;
    std::vector<int32_t> inputs_, outputs_;  // the network's, by input and by output
    // The caller's buffers XNNPACK might read past the end of a page are
    // staged: every input, and each output an operator reads again. By
    // input and by output: the staging memory and where a run reads or
    // writes the tensor.
    std::vector<Memory> input_staging_, output_staging_;
    std::vector<const void*> staged_inputs_;
    std::vector<void*> staged_outputs_;
    std::vector<bool> output_read_;  // by output: an operator reads it
    std::mutex running_;
};

// Inference brackets one inference for its pool, which times its loops.
class Inference {
public:
    explicit Inference(Pool& pool) : pool_(pool) { pool_.startRun(); }
    ~Inference() { pool_.endRun(); }
    Inference(const Inference&) = delete;
    Inference& operator=(const Inference&) = delete;

private:
    Pool& pool_;
};

// The pointer XNNPACK is given for a tensor it reads may have it read a few
// bytes past the tensor's end: where those would lie on another page, which
// may not be mapped, the tensor is staged in memory of the engine's own.
bool pastPage(const void* data, size_t bytes) {
    static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t last = reinterpret_cast<uintptr_t>(data) + bytes - 1;
    return bytes == 0 || last / page != (last + XNN_EXTRA_BYTES) / page;
}

// stagingFor() is where a run reads or writes a caller's buffer of bytes:
// the buffer itself, or staging memory of the engine's own where XNNPACK
// might read past the end of its page; null where none is had.
uint8_t* stagingFor(const void* data, size_t bytes, Memory* staging) {
    if (!pastPage(data, bytes)) return static_cast<uint8_t*>(const_cast<void*>(data));
    if (!*staging) *staging = alignedMemory(bytes);
    return staging->get();
}

bool XnnpackEngine::build(uint32_t threads, std::string* error) {
    if (!initialised(error)) return false;
    // Each operator runs on XNNPACK in the form it takes, else in the
    // module's own code where the module has it; every one that runs in
    // neither is named.
    NamedOperators not_run;
    Findings refused;
    for (const size_t o : operatorsRun(model_)) {
        const Operator& op = model_.op(o);
        const int code = model_.code(op);
        std::string reason;
        const OperatorView view(model_, op, &reason);
        Form form = Form::kAsIs;
        std::unique_ptr<DataMove> move;
        const bool moved = movesOperator(code);
        if (!moved && !xnnpackTranslates(code)) {
            not_run.add(operatorName(code), o);
            continue;
        }
        // The module runs it always, or where XNNPACK takes it in no form.
        if ((moved || !xnnpackForm(view, &form)) &&
            (!(moved || movesWhereXnnpackDoesNot(code)) || !planDataMove(view, &move))) {
            refused.add(o, operatorName(code), reason);
            continue;
        }
        ops_.push_back(&op);
        indices_.push_back(o);
        forms_.push_back(form);
        moves_.push_back(std::move(move));
    }
    if (!not_run.empty() || !refused.empty()) {
        *error = not_run.empty() ? "" : "XNNPACK does not run " + not_run.text();
        *error += (not_run.empty() || refused.empty() ? "" : "; ") + refused.text();
        return false;
    }
    threads_ = threads;
    if (!pool_.take(threads, error)) {
        *error = "no threads for XNNPACK: " + *error;
        return false;
    }
    return plan(error);
}

bool XnnpackEngine::plan(std::string* error) {
    const size_t tensors = model_.tensorCount();
    places_.assign(tensors, Place{});
    bytes_.assign(tensors, 0);
    for (size_t t = 0; t < tensors; ++t) {
        bytes_[t] = static_cast<size_t>(model_.bytes(static_cast<int32_t>(t)));
        if (const Bytes constant = model_.constant(static_cast<int32_t>(t))) {
            places_[t].kind = Place::kConstant;
            places_[t].constant = constant.data;
        }
    }
    // Where the network's own inputs and outputs lie.
    inputs_ = model_.inputs();
    for (size_t i = 0; i < inputs_.size(); ++i) {
        const auto t = static_cast<size_t>(inputs_[i]);
        if (places_[t].kind != Place::kNowhere) {
            *error = "an input is given twice or is a constant";
            return false;
        }
        places_[t] = {Place::kInput, i, nullptr};
    }
    input_staging_.resize(inputs_.size());
    staged_inputs_.resize(inputs_.size());

    // Steps: each run of operators XNNPACK takes is one part; each data move
    // a step of its own. The checks hold each operator to read what is there
    // before it and to write tensors that have no values yet.
    std::vector<int> producer(tensors, -1);
    std::vector<int> step_of(ops_.size());
    int steps = 0;
    for (size_t o = 0; o < ops_.size(); ++o) {
        if (moves_[o] || o == 0 || moves_[o - 1]) ++steps;
        step_of[o] = steps - 1;
        for (const int32_t t : *ops_[o]->outputs()) producer[t] = static_cast<int>(o);
    }
    // A tensor lies in memory the engine sees when it passes between steps
    // or is one of the network's.
    std::vector<bool> crossing(tensors, false);
    for (size_t o = 0; o < ops_.size(); ++o) {
        for (const int32_t t : *ops_[o]->inputs()) {
            if (producer[t] >= 0 && (step_of[producer[t]] != step_of[o] || moves_[o])) crossing[t] = true;
        }
        if (moves_[o]) {
            for (const int32_t t : *ops_[o]->outputs()) crossing[t] = true;
        }
    }
    outputs_ = model_.outputs();
    const std::vector<int32_t>& outputs = outputs_;
    output_staging_.resize(outputs.size());
    staged_outputs_.resize(outputs.size());
    output_read_.assign(outputs.size(), false);
    for (size_t j = 0; j < outputs.size(); ++j) {
        const auto t = static_cast<size_t>(outputs[j]);
        if (places_[t].kind == Place::kNowhere && producer[t] < 0) {
            *error = "output " + std::to_string(j) + " is written by no operator";
            return false;
        }
        // The first output of a tensor written by an operator is where it is
        // written; any other takes a copy at the end.
        if (producer[t] >= 0 && places_[t].kind == Place::kNowhere) {
            places_[t] = {Place::kOutput, j, nullptr};
            crossing[t] = true;
            for (const Operator* op : ops_) {
                const auto* read = op->inputs();
                output_read_[j] = output_read_[j] || std::find(read->begin(), read->end(), outputs[j]) != read->end();
            }
        } else {
            output_copies_.emplace_back(outputs[j], j);
        }
    }
    for (size_t t = 0; t < tensors; ++t) {
        if (!crossing[t] || places_[t].kind != Place::kNowhere) continue;
        Memory memory = alignedMemory(bytes_[t]);
        if (!memory) {
            *error = "no memory for the network's tensors";
            return false;
        }
        places_[t] = {Place::kBuffer, buffers_.size(), nullptr};
        buffers_.push_back(std::move(memory));
    }

    for (size_t o = 0; o < ops_.size();) {
        if (moves_[o]) {
            auto move = std::make_unique<Move>();
            move->move = std::move(moves_[o]);
            move->inputs.assign(ops_[o]->inputs()->begin(), ops_[o]->inputs()->end());
            move->outputs.assign(ops_[o]->outputs()->begin(), ops_[o]->outputs()->end());
            move->from.resize(move->inputs.size());
            move->to.resize(move->outputs.size());
            steps_.push_back(Step{nullptr, std::move(move)});
            ++o;
            continue;
        }
        size_t end = o;
        while (end < ops_.size() && !moves_[end]) ++end;
        if (!buildPart(o, end, error)) return false;
        o = end;
    }
    return true;
}

bool XnnpackEngine::buildPart(size_t first, size_t end, std::string* error) {
    std::set<int32_t> written;
    for (size_t o = first; o < end; ++o) written.insert(ops_[o]->outputs()->begin(), ops_[o]->outputs()->end());
    auto part = std::make_unique<Part>();
    // Every tensor may be an external value; ids left unused cost nothing.
    xnn_subgraph_t created = nullptr;
    if (xnn_create_subgraph(static_cast<uint32_t>(places_.size()), 0, &created) != xnn_status_success) {
        *error = "XNNPACK cannot make a subgraph";
        return false;
    }
    const Subgraph subgraph(created);
    std::vector<bool> outside(places_.size());
    for (size_t t = 0; t < places_.size(); ++t) {
        outside[t] = places_[t].kind != Place::kNowhere && places_[t].kind != Place::kConstant;
    }
    Translator translator(model_, created, outside, written, &part->externals, &kept_, error);
    for (size_t o = first; o < end; ++o) {
        const OperatorView view(model_, *ops_[o], error);
        if (!translateOperator(translator, view, forms_[o])) {
            *error = "operator " + std::to_string(indices_[o]) + " (" + operatorName(view.code()) + "): " + *error;
            return false;
        }
    }
    // A tensor the part writes for later steps must be its value too, even
    // where its operator's translation left it out.
    for (const int32_t t : written) {
        uint32_t id;
        if (outside[static_cast<size_t>(t)] && !translator.value(t, &id)) return false;
    }
    // The trials kept the float32 forms the part reads; any made here are
    // counted as theirs are.
    if (!translator.keepFloatForms()) return false;
    xnn_runtime_t runtime = nullptr;
    if (xnn_create_runtime_v2(created, pool_.handle(), 0, &runtime) != xnn_status_success) {
        *error = "XNNPACK cannot make a runtime of the network's operators " + std::to_string(indices_[first]) +
                 " to " + std::to_string(indices_[end - 1]);
        return false;
    }
    part->runtime.reset(runtime);
    for (size_t i = 0; i < part->externals.size(); ++i) {
        part->set_up.push_back(xnn_external_value{static_cast<uint32_t>(i), nullptr});
    }
    steps_.push_back(Step{std::move(part), nullptr});
    return true;
}

uint8_t* XnnpackEngine::pointerOf(int32_t tensor, const void* const* inputs, void* const* outputs) const {
    const Place& place = places_[tensor];
    switch (place.kind) {
    case Place::kInput: return static_cast<uint8_t*>(const_cast<void*>(inputs[place.index]));
    case Place::kOutput: return static_cast<uint8_t*>(outputs[place.index]);
    case Place::kBuffer: return buffers_[place.index].get();
    case Place::kConstant: return const_cast<uint8_t*>(place.constant);
    default: return nullptr;
    }
}

bool XnnpackEngine::run(const void* const* inputs, void* const* outputs, std::string* error) {
    std::lock_guard<std::mutex> guard(running_);
    const Inference inference(pool_);
    const void* const* staged = staged_inputs_.data();
    void* const* staged_outputs = staged_outputs_.data();
    for (size_t i = 0; i < staged_inputs_.size(); ++i) {
        const size_t bytes = bytes_[static_cast<size_t>(inputs_[i])];
        uint8_t* at = stagingFor(inputs[i], bytes, &input_staging_[i]);
        if (!at) {
            *error = "no memory to stage an input in";
            return false;
        }
        if (at != inputs[i]) memcpy(at, inputs[i], bytes);
        staged_inputs_[i] = at;
    }
    for (size_t j = 0; j < staged_outputs_.size(); ++j) {
        staged_outputs_[j] = outputs[j];
        if (!output_read_[j]) continue;
        staged_outputs_[j] = stagingFor(outputs[j], bytes_[static_cast<size_t>(outputs_[j])], &output_staging_[j]);
        if (!staged_outputs_[j]) {
            *error = "no memory to stage an output in";
            return false;
        }
    }
    for (Step& step : steps_) {
        if (Move* move = step.move.get()) {
            for (size_t i = 0; i < move->inputs.size(); ++i)
                move->from[i] = pointerOf(move->inputs[i], staged, staged_outputs);
            for (size_t i = 0; i < move->outputs.size(); ++i)
                move->to[i] = pointerOf(move->outputs[i], staged, staged_outputs);
            move->move->run(move->from, move->to, pool_.handle());
            continue;
        }
        Part& part = *step.part;
        // XNNPACK cuts its loops at setup for the threads it is told of.
        const uint32_t threads = pool_.reportedThreads();
        bool changed = threads != part.set_up_threads;
        for (size_t i = 0; i < part.externals.size(); ++i) {
            void* pointer = pointerOf(part.externals[i], staged, staged_outputs);
            changed = changed || pointer != part.set_up[i].data;
            part.set_up[i].data = pointer;
        }
        if (changed) {
            const auto start = std::chrono::steady_clock::now();
            if (xnn_setup_runtime(part.runtime.get(), part.set_up.size(), part.set_up.data()) != xnn_status_success) {
                for (xnn_external_value& value : part.set_up) value.data = nullptr;
                part.set_up_threads = 0;
                *error = "XNNPACK cannot set the network up on these buffers";
                return false;
            }
            part.set_up_threads = threads;
            pool_.untimed(
                std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - start).count());
        }
        if (xnn_invoke_runtime(part.runtime.get()) != xnn_status_success) {
            *error = "XNNPACK failed to run the network";
            return false;
        }
    }
    for (const auto& [tensor, output] : output_copies_) {
        memcpy(outputs[output], pointerOf(tensor, staged, staged_outputs), bytes_[tensor]);
    }
    for (size_t j = 0; j < staged_outputs_.size(); ++j) {
        if (staged_outputs_[j] != outputs[j]) {
            memcpy(outputs[j], staged_outputs_[j], bytes_[static_cast<size_t>(outputs_[j])]);
        }
    }
    return true;
}

}  // namespace

bool loadOnXnnpack(const CheckedModel& model, uint32_t threads, std::unique_ptr<Engine>* engine, std::string* error) {
    auto made = std::make_unique<XnnpackEngine>(model);
    if (!made->build(threads, error)) return false;
    *engine = std::move(made);
    return true;
}

}  // namespace lumora_tflite
