// litert_reference.mjs NODE_MODULES MANIFEST runs every case of MANIFEST on
// TensorFlow Lite's own runtime, LiteRT.js (TensorFlow Lite compiled to
// WebAssembly, from NODE_MODULES/@litertjs/core), on its CPU path in fp32,
// one Node.js process for the whole table.
//
// MANIFEST is JSON: {"cases": [{"name", "model", "inputs": [files], "output"}]},
// paths relative to the manifest's folder. Each input file holds the raw
// bytes of that input in the model's own type and layout. For each case the
// runner writes OUTPUT.<i>.bin, the raw bytes of output i, and OUTPUT.json:
// {"outputs": [{"type", "shape", "bytes"}], "load_ms", "run_ms"} (the load
// with its compilation, and the run), or {"error": text} where LiteRT.js
// refuses the model or the run. It ends with 0 when every case has its
// file, whatever they hold.
//
// LiteRT.js is written for a browser; the shims below are all it needs of
// one under Node.js 20:
// - Its loader runs the Emscripten glue with importScripts() (in a worker)
//   and reads the factory from self.ModuleFactory: self is the global
//   object, and importScripts() requires the glue.
// - The glue is CommonJS (require, module.exports) inside a package that
//   says "type": "module", so it is copied into a folder of its own beside a
//   package.json that says "commonjs"; the .wasm is found where it lies
//   through Module.locateFile.
// - The loader picks the relaxed-SIMD build where WebAssembly takes relaxed
//   SIMD, which V8 11 (Node.js 20) does behind a flag; without it the loader
//   falls back to the plain-SIMD build, which is copied too.
// - navigator is absent from Node.js 20; the environment's look for a WebGPU
//   device finds none and says so once on stderr.
// The single-threaded build is used: its CPU path is XNNPACK, in fp32.
import fs from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import v8 from 'node:v8';

v8.setFlagsFromString('--experimental-wasm-relaxed-simd');

const [nodeModules, manifestPath] = process.argv.slice(2);
if (!nodeModules || !manifestPath) {
  console.error('usage: node litert_reference.mjs NODE_MODULES MANIFEST');
  process.exit(2);
}

const wasmDir = path.join(path.resolve(nodeModules), '@litertjs', 'core', 'wasm');
const glueDir = fs.mkdtempSync(path.join(os.tmpdir(), 'litert-glue-'));
process.on('exit', () => fs.rmSync(glueDir, {recursive: true, force: true}));
fs.writeFileSync(path.join(glueDir, 'package.json'), '{"type": "commonjs"}\n');
for (const glue of ['litert_wasm_internal.js', 'litert_wasm_compat_internal.js']) {
  fs.copyFileSync(path.join(wasmDir, glue), path.join(glueDir, glue));
}

const require = createRequire(import.meta.url);
globalThis.self = globalThis;
globalThis.importScripts = (file) => {
  globalThis.ModuleFactory = require(file);
};
// The runtime's own lines (INFO, WARNING) go to stderr, away from any
// reader of stdout.
globalThis.Module = {
  locateFile: (file) => path.join(wasmDir, file),
  print: (text) => process.stderr.write(text + '\n'),
  printErr: (text) => process.stderr.write(text + '\n'),
};

const core = await import(path.join(path.resolve(nodeModules), '@litertjs', 'core', 'dist', 'index.js'));
const liteRt = await core.loadLiteRt(glueDir + '/');
const wasm = liteRt.liteRtWasm;
const environment = liteRt.getDefaultEnvironment();

// The format's element types as LiteRT numbers them, by the names the
// manifest's readers use.
const kTypes = {1: 'float32', 2: 'int32', 3: 'uint8', 4: 'int64', 6: 'bool', 7: 'int16', 9: 'int8', 10: 'float16'};

function vectorToArray(vector) {
  const values = [];
  for (let i = 0; i < vector.size(); ++i) values.push(vector.get(i));
  vector.delete();
  return values;
}

function describe(tensorType) {
  const layout = tensorType.layout();
  const shape = vectorToArray(layout.dimensions());
  layout.delete();
  const element = tensorType.elementType().value;
  return {type: kTypes[element] ?? `element type ${element}`, shape, bytes: tensorType.bytes()};
}

// Host buffers are reached through lock(): the bytes sit in the module's heap.
function writeBuffer(buffer, bytes) {
  const at = buffer.lock(wasm.LiteRtTensorBufferLockMode.WRITE);
  try {
    wasm.HEAPU8.set(bytes, at);
  } finally {
    buffer.unlock();
  }
}

function readBuffer(buffer) {
  const at = buffer.lock(wasm.LiteRtTensorBufferLockMode.READ);
  try {
    return wasm.HEAPU8.slice(at, at + buffer.packedSize());
  } finally {
    buffer.unlock();
  }
}

// runCase() runs one model on its inputs: the outputs' descriptions and
// bytes, in the order of the model's outputs, and the milliseconds its load
// (with compilation) and its run took.
async function runCase(modelBytes, inputs, times) {
  const toFree = [];
  const cleanups = [];
  try {
    const start = performance.now();
    const modelAt = wasm._malloc(modelBytes.length);
    toFree.push(modelAt);
    wasm.HEAPU8.set(modelBytes, modelAt);
    const model = wasm.loadModel(environment.liteRtEnvironment, modelAt, modelBytes.length);
    cleanups.push(() => model.delete());
    const compiled = await wasm.compileModel(environment.liteRtEnvironment, model, {
      environment,
      accelerator: 'wasm',
      cpuOptions: {numThreads: 1},
      gpuOptions: {},
      webNNOptions: {},
    });
    cleanups.push(() => compiled.delete());
    times.load = performance.now() - start;
    const signature = model.getSignature(0);
    cleanups.push(() => signature.delete());
    const inputCount = vectorToArray(signature.inputNames()).length;
    if (inputCount !== inputs.length) {
      throw new Error(`the model has ${inputCount} inputs, the case ${inputs.length}`);
    }
    const buffers = [];
    for (let i = 0; i < inputCount; ++i) {
      const tensorType = model.getInputTensorType(0, i);
      const expected = tensorType.bytes();
      if (inputs[i].length !== expected) {
        tensorType.delete();
        throw new Error(`input ${i} holds ${inputs[i].length} bytes, the model's ${expected}`);
      }
      const buffer = wasm.LiteRtTensorBuffer.createManaged(
          environment.liteRtEnvironment, wasm.LiteRtTensorBufferType.HOST_MEMORY, tensorType, expected);
      tensorType.delete();
      cleanups.push(() => buffer.delete());
      writeBuffer(buffer, inputs[i]);
      buffers.push(buffer);
    }
    const ran = performance.now();
    const outputs = await compiled.run(0, buffers);
    times.run = performance.now() - ran;
    const results = [];
    for (const output of outputs) {
      cleanups.push(() => output.delete());
      const tensorType = output.tensorType();
      results.push({description: describe(tensorType), bytes: readBuffer(output)});
      tensorType.delete();
    }
    return results;
  } finally {
    for (const cleanup of cleanups.reverse()) cleanup();
    for (const at of toFree) wasm._free(at);
  }
}

const manifestDir = path.dirname(path.resolve(manifestPath));
const manifest = JSON.parse(fs.readFileSync(manifestPath, 'utf8'));
const at = (file) => path.resolve(manifestDir, file);
let refused = 0;
for (const c of manifest.cases) {
  const output = at(c.output);
  let record;
  try {
    const times = {};
    const results =
        await runCase(fs.readFileSync(at(c.model)), c.inputs.map((file) => fs.readFileSync(at(file))), times);
    results.forEach((result, i) => fs.writeFileSync(`${output}.${i}.bin`, result.bytes));
    record = {outputs: results.map((result) => result.description), load_ms: times.load, run_ms: times.run};
  } catch (error) {
    ++refused;
    record = {error: String(error?.message ?? error)};
    console.error(`${c.name}: LiteRT.js refuses it: ${record.error}`);
  }
  fs.writeFileSync(`${output}.json`, JSON.stringify(record) + '\n');
}
console.log(`LiteRT.js ran ${manifest.cases.length - refused} of ${manifest.cases.length} cases`);
