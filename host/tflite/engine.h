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

class Engine {
public:
    virtual ~Engine() = default;
    // run() runs one inference: one pointer per input and per output, in
    // order, each to its tensor's bytes (the module has held the lengths).
    // False, with the reason, on a failed run.
    virtual bool run(const void* const* inputs, void* const* outputs, std::string* error) = 0;
    // describe() says what runs the network, for the load's debug line.
    virtual std::string describe() const = 0;
};

// The model an engine is given: the network's own copy of its bytes,
// checked and followed by at least 64 readable bytes, and the weights the
// load made of them. A network and its clones share it, and it outlives
// their engines.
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
