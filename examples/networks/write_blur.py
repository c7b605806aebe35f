#!/usr/bin/env python3
"""write_blur.py OUT.json writes a network with computed weights as the JSON
text flatc compiles into a TensorFlow Lite model: a 5x5 Gaussian blur of an
RGB picture, one DEPTHWISE_CONV_2D on tiles of 68x68 in and 64x64 out.

    python3 examples/networks/write_blur.py build/blur.json
    flatc -b -o build host/tflite/schema/tflite_subset.fbs build/blur.json   # build/blur.tflite
"""
import json
import math
import struct
import sys

SIDE, KERNEL, CHANNELS, SIGMA = 64, 5, 3, 1.2


def float_bytes(values):
    """A buffer's data: float32 values, little-endian, byte by byte."""
    return list(struct.pack("<%df" % len(values), *values))


taps = [math.exp(-((i - KERNEL // 2) ** 2) / (2 * SIGMA**2)) for i in range(KERNEL)]
total = sum(taps) ** 2
# A depthwise filter is [1, height, width, channels]: the channel varies fastest.
weights = [taps[y] * taps[x] / total for y in range(KERNEL) for x in range(KERNEL) for _ in range(CHANNELS)]
side_in = SIDE + KERNEL - 1
model = {
    "version": 3,
    "description": "a 5x5 Gaussian blur of an RGB picture, in tiles of 64x64",
    "operator_codes": [{"deprecated_builtin_code": 4, "builtin_code": 4}],
    "subgraphs": [{
        "tensors": [
            {"name": "image", "shape": [1, side_in, side_in, CHANNELS]},
            {"name": "weights", "shape": [1, KERNEL, KERNEL, CHANNELS], "buffer": 1},
            {"name": "bias", "shape": [CHANNELS], "buffer": 2},
            {"name": "blurred", "shape": [1, SIDE, SIDE, CHANNELS]},
        ],
        "inputs": [0],
        "outputs": [3],
        "operators": [{
            "opcode_index": 0,
            "inputs": [0, 1, 2],
            "outputs": [3],
            "builtin_options_type": "DepthwiseConv2DOptions",
            "builtin_options": {"padding": "VALID", "stride_w": 1, "stride_h": 1, "depth_multiplier": 1},
        }],
    }],
    "buffers": [{}, {"data": float_bytes(weights)}, {"data": float_bytes([0.0] * CHANNELS)}],
}
with open(sys.argv[1], "w") as out:
    json.dump(model, out, indent=1)
