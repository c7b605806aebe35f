// The runtime module's engines behind one shape: an engine is given a
// checked model and either takes it or says why not; a taken network runs
// on the caller's memory.
#ifndef LUMORA_TFLITE_ENGINE_H
#define LUMORA_TFLITE_ENGINE_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cpus.h"
#include "weights.h"

namespace lumora_tflite {

// A step of an inference: what one engine runs at once, one part of its own
// runtime (several operators) or one operator, for the profile and the
// trace.
struct EngineStep {
    std::string engine;               // "XNNPACK", "the module", "Arm NN"
    std::string why;                  // why not the network's engine, where it is not
    std::vector<uint32_t> operators;  // the model's operators it runs, in their order
    uint32_t part = 0;                // the step of the network's own plan it belongs to
};

// StepObserver hears each step of an inference begin and end, on the
// thread that runs the inference.
class StepObserver {
public:
    virtual void stepBegins(size_t step) = 0;
    virtual void stepEnds(size_t step) = 0;

protected:
    ~StepObserver() = default;
};

class Engine {
public:
    virtual ~Engine() = default;
    // run() runs one inference: one pointer per input and per output, in
    // order, each to its tensor's bytes (the module has held the lengths).
    // False, with the reason, on a failed run.
    virtual bool run(const void* const* inputs, void* const* outputs, std::string* error) = 0;
    // describe() says what runs the network, for the load's debug line.
    virtual std::string describe() const = 0;

    // steps() are what an inference runs, in order; none where the engine
    // runs the whole network at once, which is then its one step.
    virtual std::vector<EngineStep> steps() const { return {}; }
    // runObserved() is run() with observer told of each of steps(); an
    // engine of one step is told of it as a whole.
    virtual bool runObserved(const void* const* inputs, void* const* outputs, StepObserver& observer,
                             std::string* error) {
        observer.stepBegins(0);
        const bool ran = run(inputs, outputs, error);
        observer.stepEnds(0);
        return ran;
    }
    // byOperator() loads into *engine an engine of the same network whose
    // steps are one operator each, so that each operator's own time is
    // measured, and leaves it null where this engine measures no finer
    // than its steps; false, with the reason, where it cannot be loaded.
    virtual bool byOperator(std::unique_ptr<Engine>* /*engine*/, std::string* /*error*/) const { return true; }
};

// The model an engine is given: the network's own copy of its bytes,
// checked, and the weights the load made of them. The copy's vector holds
// the model's bytes alone, with at least 64 bytes of spare capacity past
// them, so that an engine reading a little past a constant at the model's
// end stays within the allocation; no element lies there, and its contents
// are no value to compute with. A network and its clones share it, and it
// outlives their engines.
struct CheckedModel {
    std::vector<uint8_t> bytes;
    Weights weights;
};

// Each loads the model into *engine, or is false, with the reason in
// *error, where it does not take it; threads is at least 1 and at most
// cpusAvailable().
bool loadOnXnnpack(const CheckedModel& model, uint32_t threads, std::unique_ptr<Engine>* engine, std::string* error);
bool loadOnArmnn(const CheckedModel& model, uint32_t threads, std::unique_ptr<Engine>* engine, std::string* error);
bool loadOnOnednn(const CheckedModel& model, uint32_t threads, std::unique_ptr<Engine>* engine, std::string* error);

// onednnChosen() is the automatic choice's rule for oneDNN, from the model
// alone, with why in *why ("chosen: ..." or "passed over: ...").
bool onednnChosen(const CheckedModel& model, std::string* why);

}  // namespace lumora_tflite

#endif  // LUMORA_TFLITE_ENGINE_H
