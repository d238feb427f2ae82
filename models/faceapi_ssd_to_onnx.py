#!/usr/bin/python3
"""Build the SSD MobileNet V1 face detector of @vladmandic/face-api (trained
on WIDER FACE) as an ONNX network from its weights manifest, which comes
without a graph.

    faceapi_ssd_to_onnx.py MANIFEST_JSON WEIGHTS_BIN OUT_ONNX

The layers are those the package's own sources define (src/ssdMobilenetv1):
MobileNet V1 (a 3x3 convolution at stride 2, then 13 pairs of a depthwise
3x3 convolution with batch norm and a 1x1 convolution, each followed by
ReLU6; the depthwise ones of pairs 2, 4, 6 and 12 at stride 2), eight more
1x1 / 3x3 convolutions at strides 1, 2, 1, 2, ... and six box predictors on
the maps of pair 11, pair 13 and every second extra convolution. TensorFlow's
SAME padding is computed for the one input size the network is made for.
Batch norms are folded into their convolutions.

Input "input"  float32 [1, 3, 512, 512], RGB, v / 127.5 - 1; an image is
               scaled so that its long side is 512 and padded right and
               bottom with black (-1).
Outputs "box_encodings" [1, A, 4] (ty, tx, th, tw), "class_logits" [1, A, 3]
               (column 1 is the face's logit: score = sigmoid) and "priors"
               [1, A, 4] (ymin, xmin, ymax, xmax, fractions of the input),
               A = 5118 anchors in the order of the predictors and, within
               each, of the cells row by row and the anchors of a cell.
A box: centre = prior centre + (ty, tx) / 10 * prior size, size = exp((th,
tw) / 5) * prior size.

The written model passes onnx.checker with full shape inference; it is
saved under a temporary name and renamed.
"""

import os
import sys

import numpy as np
from onnx import TensorProto, helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import faceapi_weights  # noqa: E402
from movenet_to_onnx import ConversionError, tf_same_pads  # noqa: E402

SIDE = 512
EPSILON = 0.0010000000474974513
ANCHORS = 5118


class Builder(faceapi_weights.GraphBuilder):
    def __init__(self, weights):
        super().__init__(weights)
        self.size = {"input": SIDE}

    def conv(self, x, name, kernel, bias, stride, group=1, relu6=True):
        """kernel OIHW, bias [O]; TensorFlow SAME padding at this size."""
        k = kernel.shape[2]
        size = self.size[x]
        before, after = tf_same_pads(size, k, stride)
        out = (size + before + after - k) // stride + 1
        self.nodes.append(helper.make_node(
            "Conv", [x, self.const(name + "/W", kernel), self.const(name + "/B", bias)], [name],
            name=name, kernel_shape=[k, k], strides=[stride, stride], pads=[before, before, after, after], group=group))
        self.size[name] = out
        if not relu6:
            return name
        clipped = name + "/relu6"
        self.nodes.append(helper.make_node(
            "Clip", [name, self.const(name + "/lo", np.float32(0)), self.const(name + "/hi", np.float32(6))],
            [clipped], name=clipped))
        self.size[clipped] = out
        return clipped

    def pointwise(self, x, prefix, stride, out_name):
        w = self.weight(prefix + "/weights").transpose(3, 2, 0, 1)  # HWIO -> OIHW
        b = self.weight(prefix + "/convolution_bn_offset")
        return self.conv(x, out_name, w, b, stride)

    def depthwise(self, x, prefix, stride, out_name):
        w = self.weight(prefix + "/depthwise_weights")  # [3, 3, C, 1]
        gamma, beta = self.weight(prefix + "/BatchNorm/gamma"), self.weight(prefix + "/BatchNorm/beta")
        mean, var = self.weight(prefix + "/BatchNorm/moving_mean"), self.weight(prefix + "/BatchNorm/moving_variance")
        factor = gamma / np.sqrt(var + np.float32(EPSILON))
        kernel = (w[:, :, :, 0] * factor).transpose(2, 0, 1)[:, None, :, :]  # [C, 1, 3, 3]
        bias = beta - mean * factor
        return self.conv(x, out_name, kernel.astype(np.float32), bias.astype(np.float32), stride, group=w.shape[2])

    def head(self, x, prefix, per_anchor, out_name):
        """A 1x1 predictor, its map reshaped into [1, cells * anchors, per_anchor]
        in the cells' row order (NHWC)."""
        w = self.weight(prefix + "/weights").transpose(3, 2, 0, 1)
        b = self.weight(prefix + "/biases")
        y = self.conv(x, out_name, w, b, 1, relu6=False)
        nhwc = out_name + "/nhwc"
        self.nodes.append(helper.make_node("Transpose", [y], [nhwc], name=nhwc, perm=[0, 2, 3, 1]))
        flat = out_name + "/flat"
        self.nodes.append(helper.make_node(
            "Reshape", [nhwc, self.const(flat + "/shape", np.array([1, -1, per_anchor], np.int64))], [flat], name=flat))
        return flat

    def build(self):
        x = self.pointwise("input", "MobilenetV1/Conv2d_0_pointwise", 2, "mobilenet/conv0")
        conv11 = None
        for i in range(1, 14):
            stride = 2 if i in (2, 4, 6, 12) else 1
            x = self.depthwise(x, "MobilenetV1/Conv2d_%d_depthwise" % i, stride, "mobilenet/conv%d_dw" % i)
            x = self.pointwise(x, "MobilenetV1/Conv2d_%d_pointwise" % i, 1, "mobilenet/conv%d_pw" % i)
            if i == 11:
                conv11 = x
        extra = [x]
        for i in range(8):
            extra.append(self.pointwise(extra[-1], "Prediction/Conv2d_%d_pointwise" % i, 2 if i % 2 else 1,
                                        "prediction/conv%d" % i))
        # Predictor inputs: pair 11, pair 13, then extra convolutions 1, 3, 5, 7.
        sources = [conv11, extra[0], extra[2], extra[4], extra[6], extra[8]]
        boxes, classes = [], []
        for i, src in enumerate(sources):
            p = "Prediction/BoxPredictor_%d" % i
            boxes.append(self.head(src, p + "/BoxEncodingPredictor", 4, "prediction/boxes%d" % i))
            classes.append(self.head(src, p + "/ClassPredictor", 3, "prediction/classes%d" % i))
        self.nodes.append(helper.make_node("Concat", boxes, ["box_encodings"], name="box_encodings", axis=1))
        self.nodes.append(helper.make_node("Concat", classes, ["class_logits"], name="class_logits", axis=1))
        priors = self.weight("Output/extra_dim")
        if priors.shape != (1, ANCHORS, 4):
            raise ConversionError("Output/extra_dim: shape %s, expected (1, %d, 4)" % (priors.shape, ANCHORS))
        self.nodes.append(helper.make_node("Identity", [self.const("priors/value", priors)], ["priors"], name="priors"))
        return self.model(
            "faceapi_ssd_mobilenetv1",
            [helper.make_tensor_value_info("input", TensorProto.FLOAT, [1, 3, SIDE, SIDE])],
            [helper.make_tensor_value_info("box_encodings", TensorProto.FLOAT, [1, ANCHORS, 4]),
             helper.make_tensor_value_info("class_logits", TensorProto.FLOAT, [1, ANCHORS, 3]),
             helper.make_tensor_value_info("priors", TensorProto.FLOAT, [1, ANCHORS, 4])],
            "faceapi_ssd_to_onnx",
            "SSD MobileNet V1 face detector of @vladmandic/face-api, built from its weights manifest.")


if __name__ == "__main__":
    sys.exit(faceapi_weights.main(sys.argv, "faceapi_ssd_to_onnx", lambda weights: Builder(weights).build()))
