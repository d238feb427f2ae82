#!/usr/bin/python3
"""Build the 128-d face recognition network of @vladmandic/face-api (a
ResNet-34-like network in the manner of dlib's) as an ONNX network from its
weights manifest, which comes without a graph.

    faceapi_recognition_to_onnx.py MANIFEST_JSON WEIGHTS_BIN OUT_ONNX

The layers are those the package's own sources define
(src/faceRecognitionNet): a 7x7 convolution at stride 2 without padding and
a 3x3 max pool at stride 2, then residual blocks of two 3x3 convolutions
(32 channels three times, 64 three times, 128 twice, 256 twice, each width
entered by a block whose first convolution is 3x3 at stride 2 without
padding and whose shortcut is a 2x2 average pool, its channels doubled
with zeros; where the pooled map is a row and a column larger, the
convolution's map is padded with zeros at the bottom and right), a last
such block at 256, the mean over the map and a 256x128 matrix. Every
convolution adds its bias and then a per-channel scale and offset; both are
folded into the convolution here.

Input "input"  float32 [N, 3, 150, 150], RGB, 0-255; the network subtracts
               face-api's mean colour (122.782, 117.001, 104.298) and
               divides by 255. face-api pads a face's crop to a square
               (centred) and scales it to 150x150 bilinearly.
Output "descriptor" [N, 128]; face-api compares two by Euclidean distance
               (0.6 or less: the same person).

The written model passes onnx.checker with full shape inference; it is
saved under a temporary name and renamed.
"""

import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faceapi_weights  # noqa: E402
from movenet_to_onnx import ConversionError  # noqa: E402

SIDE = 150
MEAN_RGB = (122.782, 117.001, 104.298)
# (name, output channels, blocks after the first); the first block of each
# width but the first goes down in size.
STAGES = (("conv32", 32, 3), ("conv64", 64, 3), ("conv128", 128, 2), ("conv256", 256, 2))


class Builder(faceapi_weights.GraphBuilder):
    def __init__(self, weights):
        super().__init__(weights)
        self.size = {}  # spatial side of each map

    def node(self, op, inputs, name, **attrs):
        self.nodes.append(helper.make_node(op, inputs, [name], name=name, **attrs))
        return name

    def conv(self, x, prefix, stride, relu):
        """Convolution + bias, then scale and offset, folded; 'valid' at stride
        2, 'same' (one pixel each side for 3x3) at stride 1."""
        filters = self.weight(prefix + "/conv/filters")  # HWIO
        bias = self.weight(prefix + "/conv/bias")
        scale, offset = self.weight(prefix + "/scale/weights"), self.weight(prefix + "/scale/biases")
        k = filters.shape[0]
        kernel = (filters * scale).transpose(3, 2, 0, 1)  # OIHW
        folded = bias * scale + offset
        pad = 0 if stride == 2 else (k - 1) // 2
        size = self.size[x]
        out = self.node("Conv", [x, self.const(prefix + "/W", kernel.astype(np.float32)),
                                 self.const(prefix + "/B", folded.astype(np.float32))], prefix,
                        kernel_shape=[k, k], strides=[stride, stride], pads=[pad] * 4)
        self.size[out] = (size + 2 * pad - k) // stride + 1
        if not relu:
            return out
        r = self.node("Relu", [out], out + "/relu")
        self.size[r] = self.size[out]
        return r

    def residual(self, x, prefix):
        y = self.conv(x, prefix + "/conv1", 1, True)
        y = self.conv(y, prefix + "/conv2", 1, False)
        s = self.node("Add", [y, x], prefix + "/add")
        r = self.node("Relu", [s], prefix + "/relu")
        self.size[r] = self.size[x]
        return r

    def residual_down(self, x, prefix, channels_in, channels_out):
        y = self.conv(x, prefix + "/conv1", 2, True)
        y = self.conv(y, prefix + "/conv2", 1, False)
        pooled = self.node("AveragePool", [x], prefix + "/pool", kernel_shape=[2, 2], strides=[2, 2])
        pooled_side = (self.size[x] - 2) // 2 + 1
        if self.size[y] != pooled_side:
            if pooled_side != self.size[y] + 1:
                raise ConversionError("%s: map %d against pooled %d" % (prefix, self.size[y], pooled_side))
            y = self.node("Pad", [y, self.const(prefix + "/grow", np.array([0, 0, 0, 0, 0, 0, 1, 1], np.int64))],
                          prefix + "/grown")
        if channels_out != channels_in:
            extra = channels_out - channels_in
            pooled = self.node("Pad", [pooled, self.const(prefix + "/widen",
                                                          np.array([0, 0, 0, 0, 0, extra, 0, 0], np.int64))],
                               prefix + "/widened")
        s = self.node("Add", [y, pooled], prefix + "/add")
        r = self.node("Relu", [s], prefix + "/relu")
        self.size[r] = pooled_side
        return r

    def build(self):
        self.size["input"] = SIDE
        mean = np.array(MEAN_RGB, np.float32).reshape(1, 3, 1, 1)
        centred = self.node("Sub", ["input", self.const("mean_rgb", mean)], "centred")
        x = self.node("Div", [centred, self.const("range", np.float32(255))], "normalised")
        self.size[x] = SIDE
        x = self.conv(x, "conv32_down", 2, True)
        pooled = self.node("MaxPool", [x], "conv32_pool", kernel_shape=[3, 3], strides=[2, 2])
        self.size[pooled] = (self.size[x] - 3) // 2 + 1
        x = pooled
        channels = 32
        for name, width, blocks in STAGES:
            if width != 32:
                x = self.residual_down(x, name + "_down", channels, width)
                channels = width
            for i in range(1, blocks + 1):
                x = self.residual(x, "%s_%d" % (name, i))
        x = self.residual_down(x, "conv256_down_out", channels, channels)
        mean_map = self.node("GlobalAveragePool", [x], "mean_map")
        flat = self.node("Flatten", [mean_map], "flat", axis=1)
        fc = self.weight("fc")
        if fc.shape != (256, 128):
            raise ConversionError("fc: shape %s, expected (256, 128)" % (fc.shape,))
        self.node("MatMul", [flat, self.const("fc/W", fc)], "descriptor")
        return self.model(
            "faceapi_face_recognition",
            [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", 3, SIDE, SIDE])],
            [helper.make_tensor_value_info("descriptor", TensorProto.FLOAT, ["N", 128])],
            "faceapi_recognition_to_onnx",
            "128-d face recognition network of @vladmandic/face-api, built from its weights manifest.")


if __name__ == "__main__":
    sys.exit(faceapi_weights.main(sys.argv, "faceapi_recognition_to_onnx", lambda weights: Builder(weights).build()))
