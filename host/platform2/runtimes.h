// The runtimes the extension stand-in hands out: their registry, the
// networks loaded into them, the buffers bound to them, their inference, and
// the answers to the queries on their inputs and outputs. A network that is
// not a TensorFlow Lite one has one input and one output as large as itself,
// shaped 1x1x1xN, and an inference copies each input into the output of the
// same index.
#ifndef LUMORA_HOST_PLATFORM2_RUNTIMES_H
#define LUMORA_HOST_PLATFORM2_RUNTIMES_H

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "module.h"
#include "profile.h"

namespace lumora_platform2 {

struct Binding {
    unsigned char* data = nullptr;
    unsigned long length = 0;
};

// Runtime is one runtime handed out. Its settings are fixed by its create
// call; the rest is guarded by its own lock, so that a slow call on one
// runtime (a load) holds up no other.
struct Runtime {
    explicit Runtime(const Settings& create_settings) : settings(create_settings) {}

    const Settings settings;
    std::mutex lock;
    unsigned long network_size = 0;
    std::shared_ptr<Network> network;
    std::map<unsigned long, Binding> inputs;
    std::map<unsigned long, Binding> outputs;
    uint32_t boost_value = 0;        // of the QoS options last set
    StepTimes measured;              // by the network's last inference
    std::shared_ptr<void> profiled;  // the records last handed out, until the next call or the release
};

// Runtimes holds every runtime handed out; a handle is its runtime's address.
// A call finds its runtime once and holds it: one released meanwhile lives
// until that call is done, and a new one at the same address is not it.
class Runtimes {
public:
    void* add(unsigned long network_size, const Settings& settings, std::shared_ptr<Network> network = nullptr) {
        auto runtime = std::make_shared<Runtime>(settings);
        runtime->network_size = network_size;
        runtime->network = std::move(network);
        void* handle = runtime.get();
        std::lock_guard<std::mutex> guard(lock_);
        runtimes_.emplace(handle, std::move(runtime));
        return handle;
    }

    // remove() lets the runtime go after the lock is released: removed is
    // declared before the guard, so it outlives it. Where it holds a
    // network's last reference, destroying it releases the network in the
    // module (its engine's threads and memory), which must not hold up every
    // other runtime's call as it would under the lock.
    bool remove(void* handle) {
        std::shared_ptr<Runtime> removed;
        std::lock_guard<std::mutex> guard(lock_);
        auto found = runtimes_.find(handle);
        if (found == runtimes_.end()) return false;
        removed = std::move(found->second);
        runtimes_.erase(found);
        return true;
    }

    // find() is the runtime of handle, or null for a handle that was not
    // handed out here.
    std::shared_ptr<Runtime> find(void* handle) {
        std::lock_guard<std::mutex> guard(lock_);
        auto found = runtimes_.find(handle);
        return found == runtimes_.end() ? nullptr : found->second;
    }

    // with() runs f on the runtime of handle under its lock and returns its
    // result, or -1 for a handle that was not handed out here.
    template <typename F>
    int with(void* handle, F&& f) {
        const std::shared_ptr<Runtime> runtime = find(handle);
        if (!runtime) return -1;
        std::lock_guard<std::mutex> guard(runtime->lock);
        return f(*runtime);
    }

private:
    std::mutex lock_;
    std::map<void*, std::shared_ptr<Runtime>> runtimes_;
};

Runtimes& runtimes();

// isKnown() says whether handle was handed out here and not yet released.
bool isKnown(void* handle);

int created(void** handle, unsigned long network_size, const Settings& settings,
            std::shared_ptr<Network> network = nullptr);

// A network as loaded: its size, and the network when it is one to run.
struct Loaded {
    unsigned long size = 0;
    std::shared_ptr<Network> network;
};

// loadBuffer() and loadFile() read a network; false (a TensorFlow Lite
// network refused, a file not read) is -1 for the caller.
bool loadBuffer(const void* buffer, unsigned long size, const Settings& settings, Loaded* loaded);
bool loadFile(const char* path, const Settings& settings, Loaded* loaded);

// loadBufferInto() and loadFileInto() load a network into handle's runtime
// with its settings, in place of what it had.
int loadBufferInto(void* handle, const void* buffer, unsigned long size);
int loadFileInto(void* handle, const char* path);
int createdFromFile(const char* path, const Settings& settings, void** handle);
int createdFromBuffer(const void* buffer, unsigned long size, const Settings& settings, void** handle);

// cloned() hands out a runtime with handle's settings and a network of its
// model, which shares the model and the weights its load made, held while
// either is.
int cloned(void* handle, void** clone);

// A network's input or output index must exist to be bound.
int bind(void* handle, bool input, unsigned long index, const void* data, unsigned long length);

// bindAt() binds the bytes at offset into buffer; a null buffer has no such
// bytes, and an offset from it would be no address at all.
int bindAt(void* handle, bool input, unsigned long index, const void* buffer, unsigned long offset,
           unsigned long length);

int inference(void* handle);

// tensorOf() answers a query on input or output index: a network's own
// tensor, or else the one input and the one output, index 0, as large as
// the network, shaped 1x1x1xN.
int tensorOf(void* handle, bool output, unsigned long index, lumora_tflite_tensor* tensor);

int sizeOf(void* handle, bool output, unsigned long index, unsigned long* size);

// Dimensions are right-aligned into four, with leading 1s; a tensor of more
// than four dimensions has no such form.
template <typename Dimensions>
int dimensionsOf(void* handle, bool output, unsigned long index, Dimensions* dimensions) {
    lumora_tflite_tensor tensor;
    if (!dimensions || tensorOf(handle, output, index, &tensor) != 0 || tensor.rank > 4) return -1;
    const uint32_t lead = 4 - tensor.rank;
    for (uint32_t d = 0; d < 4; ++d) dimensions->dimensions[d] = d < lead ? 1 : tensor.dimensions[d - lead];
    return 0;
}

int rankOf(void* handle, bool output, unsigned long index, unsigned int* rank);
int numberOf(void* handle, bool output, unsigned long* number);

// The most records a call can count.
constexpr size_t kMaxProfiledRecords = 255;

// profiledOf() points *data at one record of Data for each step of the
// last inference of handle's network, in the order they ran (at most
// kMaxProfiledRecords; none before the first, or for a network that is not
// a TensorFlow Lite one): its nanoseconds, and the boost value of the QoS
// options it ran under. The records are the runtime's until the next call
// or its release.
template <typename Data>
int profiledOf(void* handle, Data** data, unsigned char* count) {
    if (!data || !count) return -1;
    *data = nullptr;
    *count = 0;
    return runtimes().with(handle, [&](Runtime& runtime) {
        const std::vector<uint64_t>& steps = runtime.measured.nanoseconds;
        auto records = std::make_shared<std::vector<Data>>(std::min(steps.size(), kMaxProfiledRecords));
        for (size_t i = 0; i < records->size(); ++i) {
            (*records)[i].execution_time = steps[i];
            (*records)[i].boost_value = runtime.measured.boost_value;
            (*records)[i].reserved = 0;
        }
        *data = records->empty() ? nullptr : records->data();
        *count = static_cast<unsigned char>(records->size());
        runtime.profiled = std::move(records);
        return 0;
    });
}

// setBoost() keeps the boost value of QoS options set on handle, for its
// profiled records.
int setBoost(void* handle, uint32_t boost_value);

// metadataOf() gives the entry name of handle's network (profile.h names
// them): its text and, with the terminating zero, its size; -1 for a
// network without it.
int metadataOf(void* handle, const char* name, std::string* text);

}  // namespace lumora_platform2

#endif  // LUMORA_HOST_PLATFORM2_RUNTIMES_H
