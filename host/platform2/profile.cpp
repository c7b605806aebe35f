// The extension stand-in's measures of an inference: the plan it runs on,
// each step timed by the module, the trace slices of its parts and
// operators, and the metadata entries that name them.
#include "profile.h"

#include <map>

#include "platform/atrace.h"

namespace lumora_platform2 {

namespace {

// A part of the network's own plan: its slice's name, and how many
// operators it runs.
struct Part {
    std::string name;
    size_t operators = 0;
};

// Observed is one inference's steps, as the module tells of them.
struct Observed {
    const Network& network;
    const lumora_tflite_step* steps;
    size_t count;
    bool traced;
    std::map<uint32_t, Part> parts;
    int64_t open_part = -1;
    std::vector<uint64_t>* nanoseconds;
};

// operatorsPhrase() names the operators of a step: "12 CONV_2D", or with
// the activation fused into it "12 CONV_2D+RELU".
std::string operatorsPhrase(const Network& network, const uint32_t* operators, size_t count) {
    std::string phrase = count == 0 ? "" : std::to_string(operators[0]) + " ";
    for (size_t i = 0; i < count; ++i) {
        phrase += (i == 0 ? "" : "+") + std::string(module().operator_name(network.handle, operators[i]));
    }
    return phrase;
}

// partsOf() names each part's slice: its engine and its one operator, or
// how many it runs.
std::map<uint32_t, Part> partsOf(const Network& network, const lumora_tflite_step* steps, size_t count) {
    std::map<uint32_t, std::vector<uint32_t>> operators;
    std::map<uint32_t, std::string> engines;
    for (size_t s = 0; s < count; ++s) {
        auto& list = operators[steps[s].part];
        list.insert(list.end(), steps[s].operators, steps[s].operators + steps[s].operator_count);
        engines.emplace(steps[s].part, steps[s].engine);
    }
    std::map<uint32_t, Part> parts;
    for (const auto& [index, list] : operators) {
        std::string name = "tflite part " + std::to_string(index) + ": " + engines[index] + ", ";
        name += list.size() == 1 ? "operator " + operatorsPhrase(network, list.data(), 1)
                                 : std::to_string(list.size()) + " operators";
        parts.emplace(index, Part{std::move(name), list.size()});
    }
    return parts;
}

// A step that is less than its part, one operator of it, has a slice of
// its own within the part's.
bool sliced(const Observed& o, const lumora_tflite_step& step) {
    return step.operator_count < o.parts.at(step.part).operators;
}

void stepBegins(void* context, size_t step) {
    auto& o = *static_cast<Observed*>(context);
    if (!o.traced || step >= o.count) return;
    const lumora_tflite_step& s = o.steps[step];
    if (static_cast<int64_t>(s.part) != o.open_part) {
        if (o.open_part >= 0) atrace_end_body();
        o.open_part = s.part;
        atrace_begin_body(o.parts.at(s.part).name.c_str());
    }
    if (sliced(o, s)) {
        atrace_begin_body(
            ("tflite op " + operatorsPhrase(o.network, s.operators, s.operator_count) + ": " + s.engine).c_str());
    }
}

void stepEnds(void* context, size_t step, uint64_t nanoseconds) {
    auto& o = *static_cast<Observed*>(context);
    if (step >= o.count) return;
    (*o.nanoseconds)[step] = nanoseconds;
    if (o.traced && sliced(o, o.steps[step])) atrace_end_body();
}

}  // namespace

bool runMeasured(const Network& network, bool profiling, const void* const* inputs, const size_t* input_lengths,
                 void* const* outputs, const size_t* output_lengths, StepTimes* times, std::string* error) {
    const Module& runtime = module();
    const bool traced = (atrace_get_enabled_tags() & ATRACE_TAG_NNAPI) != 0;
    times->plan = profiling || traced ? LUMORA_TFLITE_PLAN_BY_OPERATOR : LUMORA_TFLITE_PLAN_NETWORK;
    char reason[1024] = "";
    const lumora_tflite_step* steps = nullptr;
    size_t count = runtime.plan(network.handle, times->plan, &steps);
    if (count == 0) {
        // The plan by operator is made at the first traced inference (a
        // network profiled made it at load). A trace never fails an
        // inference: where the plan cannot be made, the network's own runs.
        atrace_begin_body("tflite: planning by operator");
        const int prepared = runtime.prepare(network.handle, times->plan, reason, sizeof reason);
        atrace_end_body();
        if (prepared != 0) {
            warn(std::string("a traced network runs its own plan: its plan by operator cannot be made: ") + reason);
            times->plan = LUMORA_TFLITE_PLAN_NETWORK;
        }
        count = runtime.plan(network.handle, times->plan, &steps);
    }
    times->nanoseconds.assign(count, 0);
    Observed observed{network, steps, count, traced, {}, -1, &times->nanoseconds};
    if (traced) {
        observed.parts = partsOf(network, steps, count);
        atrace_begin_body((std::string("tflite inference: ") + runtime.engine(network.handle)).c_str());
    }
    const lumora_tflite_observer observer{&observed, stepBegins, stepEnds};
    const int ran = runtime.run_observed(network.handle, times->plan, inputs, input_lengths, outputs, output_lengths,
                                         &observer, reason, sizeof reason);
    if (traced) {
        if (observed.open_part >= 0) atrace_end_body();
        atrace_end_body();
    }
    if (ran != 0) {
        *error = reason;
        return false;
    }
    return true;
}

bool metadataOf(const Network& network, int plan, const std::string& entry, std::string* text) {
    const Module& runtime = module();
    if (entry == kEngineEntry) {
        *text = runtime.engine(network.handle);
        return true;
    }
    if (entry != kStepsEntry) return false;
    const lumora_tflite_step* steps = nullptr;
    size_t count = runtime.plan(network.handle, plan, &steps);
    if (count == 0) count = runtime.plan(network.handle, LUMORA_TFLITE_PLAN_NETWORK, &steps);
    text->clear();
    for (size_t s = 0; s < count; ++s) {
        *text += std::to_string(steps[s].part) + "\t" + steps[s].engine + "\t" + steps[s].why + "\t";
        for (size_t i = 0; i < steps[s].operator_count; ++i) {
            *text += (i == 0 ? "" : " ") + std::to_string(steps[s].operators[i]) + ":" +
                     runtime.operator_name(network.handle, steps[s].operators[i]);
        }
        *text += "\n";
    }
    return true;
}

}  // namespace lumora_platform2
