// The C interface of liblumora_tflite.so, the host's TensorFlow Lite runtime,
// which the extension library's stand-in opens with dlopen and binds by
// these names. Every call is safe on any input: a refused model or run gives
// a null handle or -1, and an error text.
#ifndef LUMORA_TFLITE_H
#define LUMORA_TFLITE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct lumora_tflite_network lumora_tflite_network;

#define LUMORA_TFLITE_MAX_RANK 8

// One input or output of a network: its size in bytes, rank and dimensions
// (the first rank of dimensions are used).
typedef struct lumora_tflite_tensor {
    uint64_t bytes;
    uint32_t rank;
    uint32_t dimensions[LUMORA_TFLITE_MAX_RANK];
} lumora_tflite_tensor;

// The engines a network may run on. AUTO takes oneDNN (float networks on
// x86_64) where its rule finds it the faster, else XNNPACK (with the
// module's own data moves between its parts) where it runs every operator,
// else Arm NN; the others take that engine or refuse.
enum {
    LUMORA_TFLITE_ENGINE_AUTO = 0,
    LUMORA_TFLITE_ENGINE_XNNPACK = 1,
    LUMORA_TFLITE_ENGINE_ARMNN = 2,
    LUMORA_TFLITE_ENGINE_ONEDNN = 3,
};

// What a load asks for: the threads an inference may use (0 or 1: the
// caller's alone; no more than the CPUs the process may use, which a larger
// count is lowered to), the engine, and the most bytes all the network's tensors
// may take together (0: LUMORA_TFLITE_DEFAULT_MEMORY_LIMIT), checked before
// anything is allocated, with the float32 forms XNNPACK keeps of 8-bit
// constants counted as they are made.
typedef struct lumora_tflite_options {
    uint32_t threads;
    uint32_t engine;
    uint64_t memory_limit;
} lumora_tflite_options;

#define LUMORA_TFLITE_DEFAULT_MEMORY_LIMIT (UINT64_C(1) << 30)

// lumora_tflite_load() checks, translates and loads the model of size bytes
// (the bytes are copied) as options asks (null: one thread, any engine). On
// failure it returns null and writes a message into error (error_size
// bytes, terminated).
lumora_tflite_network* lumora_tflite_load(const void* model, size_t size, const lumora_tflite_options* options,
                                          char* error, size_t error_size);

// lumora_tflite_clone() loads another network of original's model, as
// options asks (null: one thread, any engine): it shares the original's
// checked model, the weights its load made and their memory limit, and
// runs on an engine of its own. On failure it returns null and writes a
// message into error.
lumora_tflite_network* lumora_tflite_clone(const lumora_tflite_network* original, const lumora_tflite_options* options,
                                           char* error, size_t error_size);

// lumora_tflite_engine() names the engine a network runs on, and how: for
// instance "XNNPACK, 4 threads, 3 parts and 2 data moves", followed, where
// the automatic choice weighed oneDNN against XNNPACK, by why in brackets
// ("(oneDNN passed over: 0.44 M multiply-adds per operator, under 4 M)");
// "" for null.
const char* lumora_tflite_engine(const lumora_tflite_network* network);

// lumora_tflite_passed_over() is why the automatic choice did not run the
// network on XNNPACK, which a network on Arm NN is hundreds of times slower
// than: XNNPACK's refusal, each operator it does not run named; "" where it
// runs on XNNPACK or oneDNN, on the first engine of the build, on the one
// asked for, or for null.
const char* lumora_tflite_passed_over(const lumora_tflite_network* network);

// lumora_tflite_model() is the network's own copy of its model's bytes,
// their count in *size; null and 0 for null.
const void* lumora_tflite_model(const lumora_tflite_network* network, size_t* size);

// Number of inputs (output 0) or outputs (output 1).
size_t lumora_tflite_count(const lumora_tflite_network* network, int output);

// lumora_tflite_describe() fills *tensor for input (output 0) or output
// (output 1) index; -1 for an index beyond the count.
int lumora_tflite_describe(const lumora_tflite_network* network, int output, size_t index,
                           lumora_tflite_tensor* tensor);

// lumora_tflite_run() runs the network on the caller's memory: one pointer and
// length per input and per output, in order, each length the tensor's bytes.
// -1 and a message on a mismatch or a failed run.
int lumora_tflite_run(lumora_tflite_network* network, const void* const* inputs, const size_t* input_lengths,
                      void* const* outputs, const size_t* output_lengths, char* error, size_t error_size);

void lumora_tflite_release(lumora_tflite_network* network);

#ifdef __cplusplus
}
#endif

#endif  // LUMORA_TFLITE_H
