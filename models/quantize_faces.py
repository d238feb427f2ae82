#!/usr/bin/python3
"""Quantize the FaceBoxes ONNX network (as written by tfjs_facedet_to_onnx.py)
to 8 bits, calibrated on real photos.

    quantize_faces.py faceboxes MODEL_JSON WEIGHTS_BIN FLOAT_ONNX OUT_ONNX MEDIA_DIR

First an exact rewrite that leaves the network's function as it is: each
CReLU (a Conv, its output and its negation concatenated, max-pooled, then
ReLU) becomes one Conv with the weights and biases [W; -W], [b; -b], a ReLU
and the max-pool (ReLU and max-pooling commute). Then quantize_movenet's
quantization, with the inception blocks' Concat and MaxPool included:
unsigned 8-bit activations at the inputs of Conv, Concat and MaxPool (a
max-pool's output keeps its input's scale), signed 8-bit per-channel
weights, 32-bit biases. The heads (the Convs whose outputs are reshaped
into the anchor lists) stay float, so class logits and box encodings come
out unquantized; input and outputs, their names and shapes are
FLOAT_ONNX's. ONNX Runtime then runs every layer of the body in 8 bits
(QLinearConv, QLinearConcat, max-pooling on 8-bit values).

Calibration: the activation ranges come from the original TensorFlow.js
graph evaluated in numpy (tfjs_facedet_reference.py), never from an
inference engine, on the photos of MEDIA_DIR (what tests/fetch_media
collects), prepared as the programs prepare them: each photo whole with its
long side at 640 px (the whole-image pass of a frame up to 640 px) and at
1280 px (a 720p frame, which the pass takes at its own size), and a square
four times the face's larger side around each labelled dlib face (two an
image at most) at 256 px (the closer look at a head).
"""

import json
import math

import os
import re
import sys

import numpy as np
import onnx
from onnx import numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import quantize_movenet  # noqa: E402
import tfjs_facedet_reference  # noqa: E402
from tfjs_facedet_to_onnx import MODELS, ConversionError, Converter, read_weights, save_atomically  # noqa: E402

WHOLE_SIDES = (640, 1280)
REGION_SIDE = 256
# The ops whose activation inputs are quantized, and which of their inputs.
READS = {"Conv": slice(0, 1), "Add": slice(0, 2), "Concat": slice(None), "MaxPool": slice(0, 1)}
NOTHING_FLOAT = re.compile(r"(?!)")
# Between a head's last Conv and an output: the reshaping of its map into
# the anchor list.
HEAD_OPS = ("Transpose", "Reshape", "Concat", "Identity")


def rewrite_crelu(model):
    """Conv -> Concat(x, Neg x) -> MaxPool -> Relu becomes
    Conv[W; -W] -> Relu -> MaxPool, in place. Returns {new tensor: the
    removed Concat's tensor}, whose range (from 0) the new one has."""
    g = model.graph
    inits = {i.name: i for i in g.initializer}
    producer = {n.output[0]: n for n in g.node}
    readers = {}
    for n in g.node:
        for i in n.input:
            readers.setdefault(i, []).append(n)
    outputs = {o.name for o in g.output}

    def only_reader(tensor, op_type):
        """The one node reading `tensor` if it is an `op_type` (and the
        tensor no graph output), else None."""
        found = readers.get(tensor, [])
        return found[0] if len(found) == 1 and found[0].op_type == op_type and tensor not in outputs else None

    dropped, derived = set(), {}
    for cat in list(g.node):
        if cat.op_type != "Concat" or len(cat.input) != 2 or any(a.name == "axis" and a.i != 1 for a in cat.attribute):
            continue
        conv, neg = producer.get(cat.input[0]), producer.get(cat.input[1])
        # The output channels of a grouped Conv belong to their groups: no
        # stacking [W; -W] there.
        if (conv is None or neg is None or conv.op_type != "Conv" or neg.op_type != "Neg" or len(conv.input) != 3
                or any(a.name == "group" and a.i != 1 for a in conv.attribute)
                or neg.input[0] != conv.output[0] or len(readers[conv.output[0]]) != 2 or conv.output[0] in outputs
                or only_reader(neg.output[0], "Concat") is not cat):
            continue
        pool = only_reader(cat.output[0], "MaxPool")
        relu = pool and only_reader(pool.output[0], "Relu")
        if relu is None:
            continue
        for name in conv.input[1:3]:
            v = numpy_helper.to_array(inits[name])
            inits[name].CopyFrom(numpy_helper.from_array(np.concatenate([v, -v]), name))
        out = relu.output[0]
        relu.input[0], relu.output[0] = conv.output[0], relu.name + "/before_pool"
        pool.input[0], pool.output[0] = relu.output[0], out
        derived[relu.output[0]] = cat.output[0]
        dropped |= {neg.name, cat.name}
    nodes = [n for n in g.node if n.name not in dropped]
    # Every node after the ones it reads (the Relu now comes before its pool).
    produced = {i.name for i in g.initializer} | {i.name for i in g.input}
    ordered = []
    while nodes:
        rest = [n for n in nodes if not all(x == "" or x in produced for x in n.input)]
        for n in nodes:
            if n not in rest:
                ordered.append(n)
                produced.update(n.output)
        if len(rest) == len(nodes):
            raise quantize_movenet.QuantizeError("the rewritten graph has a cycle")
        nodes = rest
    del g.node[:]
    g.node.extend(ordered)
    return derived


def padded(cv2, img, side, step):
    """Long side scaled to `side`, padded right/bottom with black to multiples of step."""
    scale = side / max(img.shape[:2])
    w, h = max(1, round(img.shape[1] * scale)), max(1, round(img.shape[0] * scale))
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA if scale < 1 else cv2.INTER_LINEAR)
    ph, pw = math.ceil(h / step) * step, math.ceil(w / step) * step
    return cv2.copyMakeBorder(img, 0, ph - h, 0, pw - w, cv2.BORDER_CONSTANT, value=(0, 0, 0))


def head_square(cv2, img, left, top, width, height, side):
    """A square four times the face's larger side around a face, black
    outside the image, scaled to side."""
    n = max(8, int(round(4 * max(width, height))))
    cx, cy = left + width / 2, top + height / 2
    m = np.float32([[side / n, 0, -(cx - n / 2) * side / n], [0, side / n, -(cy - n / 2) * side / n]])
    return cv2.warpAffine(img, m, (side, side), flags=cv2.INTER_AREA, borderValue=(0, 0, 0))


def calibration_images(media, step):
    """BGR images, each already scaled and padded as the network sees it."""
    import cv2
    photos = [os.path.join(media, name) for name in quantize_movenet.PHOTOS]
    faces = quantize_movenet.labelled_faces(media)
    images = []
    for path in photos + [path for path, _ in faces]:
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        if img is None:
            raise quantize_movenet.QuantizeError("cannot read " + path)
        images += [padded(cv2, img, side, step) for side in WHOLE_SIDES]
    for path, boxes in faces:
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        for top, left, w, h in boxes[:2]:
            images.append(head_square(cv2, img, left, top, w, h, REGION_SIDE))
    return images


def tensor_ranges(which, model_json, weights_bin, images):
    """ONNX tensor name -> (min, max) over the calibration images."""
    start, outputs, _, size, _ = MODELS[which]
    with open(model_json) as f:
        tfjs = json.load(f)
    conv = Converter(tfjs, read_weights(tfjs, [weights_bin]), start, outputs, size)
    conv.convert()
    graph = tfjs_facedet_reference.FaceGraph(model_json, [weights_bin], dtype=np.float32)
    targets = [name for name in conv.names if name != start]
    ranges = {}
    for img in images:
        x = (img[:, :, ::-1].astype(np.float32) / 127.5 - 1.0)[None]
        quantize_movenet.widen_ranges(ranges, graph.run({start: x}, targets), conv.names)
    ranges["input"] = (-1.0, 1.0)
    return ranges


def quantize(float_model, ranges):
    derived = rewrite_crelu(float_model)
    for new, old in derived.items():
        ranges[new] = (0.0, max(0.0, ranges[old][1]))
    model = quantize_movenet.quantize(float_model, ranges, reads=READS, float_layers=NOTHING_FLOAT,
                                      tied=("MaxPool",), head_ops=HEAD_OPS)
    model.producer_name = "quantize_faces"
    return model


def main(argv):
    if len(argv) != 7 or argv[1] != "faceboxes":
        print("usage: quantize_faces.py faceboxes MODEL_JSON WEIGHTS_BIN FLOAT_ONNX OUT_ONNX MEDIA_DIR", file=sys.stderr)
        return 2
    which, model_json, weights_bin, float_onnx, out_onnx, media = argv[1:]
    try:
        images = calibration_images(media, MODELS[which][2])
        ranges = tensor_ranges(which, model_json, weights_bin, images)
        model = quantize(onnx.load(float_onnx), ranges)
    except (quantize_movenet.QuantizeError, ConversionError, OSError, KeyError, ValueError,
            onnx.checker.ValidationError) as e:
        print("quantize_faces: %s" % e, file=sys.stderr)
        return 1
    save_atomically(model, out_onnx)
    print("quantize_faces: wrote %s (%d calibration images)" % (out_onnx, len(images)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
