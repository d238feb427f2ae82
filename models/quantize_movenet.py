#!/usr/bin/python3
"""Quantize the MoveNet ONNX network to 8 bits, calibrated on real photos.

    quantize_movenet.py MODEL_JSON WEIGHTS_BIN FLOAT_ONNX OUT_ONNX MEDIA_DIR

FLOAT_ONNX is what movenet_to_onnx.py wrote from MODEL_JSON and WEIGHTS_BIN.
OUT_ONNX is the same network in the QDQ form that ONNX Runtime turns into
8-bit kernels (QLinearConv, QLinearAdd): about twice as fast on CPUs with
8-bit dot products, for heads that differ from the float network's by a few
hundredths (the conversion check measures it).

What is quantized
-----------------
Every tensor that a Conv, Add or Resize reads becomes QuantizeLinear ->
DequantizeLinear, unsigned 8 bits, with the range seen in calibration (a
ReLU or ReLU6 output keeps 0 as its zero point, so the activation folds into
the quantization). Conv weights become signed 8 bits per output channel
(symmetric), biases 32 bits at input scale x weight scale. The last Conv of
each head, the Sigmoids and the layers of FLOAT_LAYERS stay float: the heads
come out unquantized. Input and outputs, their names and shapes are those of
FLOAT_ONNX.

Calibration
-----------
The ranges come from the original TensorFlow.js graph evaluated in numpy
(tfjs_reference.py), not from any inference engine, on the photos of
MEDIA_DIR (what tests/fetch_media collects): each whole photo at a long side
of 448 px (the programs' whole-frame pass) and crops around the labelled
dlib faces at 160 px (the programs' face-guided pass). The ONNX tensors are
matched to the graph's nodes through the converter's own name mapping.
"""

import argparse
import json
import math
import os
import re
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import movenet_to_onnx  # noqa: E402
import tfjs_reference  # noqa: E402

OPSET = 13  # DequantizeLinear with a per-channel axis
WHOLE_SIDE = 448
CROP_SIDE = 160
PHOTOS = ["messi5.jpg", "basketball1.png", "grace_hopper.jpg", "person.jpg"]
# Each image's rarest values at either end are left out of its range (in
# per cent), so that a few outliers do not coarsen the steps of all others.
CLIP_PERCENT = 0.01
# The separable convolutions of the feature pyramid (a depthwise and a
# pointwise layer after each upsampling) stay float: they carry the joints'
# fine positions. Quantized, joints move by a median 3.6 % of the person's
# height from the float network's; kept float, by 1.7 %, for about 1 ms more
# (448x256 input) of the 14 ms the 8-bit network takes (float: 28 ms).
FLOAT_LAYERS = re.compile(r"/model_1/(separable_conv2d|re_lu)")


class QuantizeError(Exception):
    pass


def padded(cv2, img, side):
    """Long side scaled to `side`, padded right/bottom with black to multiples of 32."""
    scale = side / max(img.shape[:2])
    w, h = max(1, round(img.shape[1] * scale)), max(1, round(img.shape[0] * scale))
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA if scale < 1 else cv2.INTER_LINEAR)
    ph, pw = math.ceil(h / 32) * 32, math.ceil(w / 32) * 32
    return cv2.copyMakeBorder(img, 0, ph - h, 0, pw - w, cv2.BORDER_CONSTANT, value=(0, 0, 0))


def face_crop(cv2, img, left, top, width, height):
    """The programs' face-guided crop: four face widths wide, from three
    quarters of a face above the face to four faces below its top, scaled
    into a CROP_SIDE square (black outside the photo)."""
    cx = left + width / 2
    x0, y0 = cx - 2 * width, top - 0.75 * height
    w, h = 4 * width, 4.75 * height
    scale = CROP_SIDE / max(w, h)
    m = np.float32([[scale, 0, -x0 * scale], [0, scale, -y0 * scale]])
    return cv2.warpAffine(img, m, (CROP_SIDE, CROP_SIDE), flags=cv2.INTER_AREA, borderValue=(0, 0, 0))


def labelled_faces(media):
    out = []
    for xml in ("training.xml", "testing.xml"):
        text = open(os.path.join(media, "dlib_faces", xml)).read()
        for image in re.finditer(r"<image file='([^']*)'[^>]*>(.*?)</image>", text, re.S):
            boxes = [tuple(int(v) for v in b) for b in
                     re.findall(r"top='(-?\d+)' left='(-?\d+)' width='(\d+)' height='(\d+)'", image.group(2))]
            out.append((os.path.join(media, "dlib_faces", image.group(1)), boxes))
    return out


def calibration_images(media):
    """BGR images, each already scaled and padded as the network sees it."""
    import cv2
    images = []
    for name in PHOTOS:
        img = cv2.imread(os.path.join(media, name), cv2.IMREAD_COLOR)
        if img is None:
            raise QuantizeError("cannot read " + os.path.join(media, name))
        images.append(padded(cv2, img, WHOLE_SIDE))
    for path, boxes in labelled_faces(media):
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        if img is None:
            raise QuantizeError("cannot read " + path)
        images.append(padded(cv2, img, WHOLE_SIDE))
        for top, left, w, h in boxes[:2]:
            images.append(face_crop(cv2, img, left, top, w, h))
    return images


def tensor_ranges(model_json, weights_bin, images):
    """ONNX tensor name -> (min, max) over the calibration images."""
    with open(model_json) as f:
        tfjs = json.load(f)
    weights = movenet_to_onnx.read_weights(tfjs, weights_bin)
    conv = movenet_to_onnx.Converter(tfjs, weights, 288, 512, "half_pixel", False)
    conv.convert()
    graph = tfjs_reference.TfjsGraph(model_json, [weights_bin], dtype=np.float32)
    targets = [name for name in conv.names if name != movenet_to_onnx.CUT_AFTER]
    ranges = {}
    for img in images:
        x = np.asarray(img[:, :, ::-1]).astype(np.int32)[None]
        widen_ranges(ranges, graph.run({"input": x}, targets), conv.names)
    ranges["input"] = (-1.0, 1.0)
    return ranges


def widen_ranges(ranges, values, onnx_names):
    """Widens `ranges` (ONNX tensor name -> (min, max)) to hold one image's
    `values` (graph node name -> array), each without its CLIP_PERCENT
    rarest values at either end; onnx_names maps node to tensor names."""
    for name, v in values.items():
        lo, hi = (float(p) for p in np.percentile(v, [CLIP_PERCENT, 100 - CLIP_PERCENT]))
        onnx_name = onnx_names[name]
        old = ranges.get(onnx_name)
        ranges[onnx_name] = (lo, hi) if old is None else (min(old[0], lo), max(old[1], hi))


def uint8_params(lo, hi):
    """Scale and zero point covering [lo, hi] (and 0) in 0..255."""
    lo, hi = min(lo, 0.0), max(hi, 0.0)
    if hi - lo < 1e-8:
        hi = lo + 1e-8
    scale = (hi - lo) / 255.0
    zero = int(min(255, max(0, round(-lo / scale))))
    return np.float32(scale), np.uint8(zero)


# What each op reads that is quantized, by default: the activations of
# Conv, Add and Resize.
DEFAULT_READS = {"Conv": slice(0, 1), "Add": slice(0, 2), "Resize": slice(0, 1)}
# What may stand between a head's last Conv and a graph output, by default.
HEAD_OPS = ("Sigmoid",)


def quantize(model, ranges, reads=None, float_layers=None, tied=(), head_ops=HEAD_OPS):
    """The QDQ form of `model` with the activation ranges `ranges`.

    reads: op type -> the slice of its inputs that is quantized (DEFAULT_READS).
    A "Concat" entry quantizes a Concat's inputs only where its own output is
    quantized (so that concatenated heads stay float).
    float_layers: nodes whose names it matches stay float (FLOAT_LAYERS).
    tied: op types whose output takes its input's scale and zero point
    (MaxPool: ONNX Runtime then pools the 8-bit values directly).
    head_ops: the ops that may stand between a head's last Conv and a graph
    output; such a Conv stays float."""
    reads = DEFAULT_READS if reads is None else reads
    float_layers = FLOAT_LAYERS if float_layers is None else float_layers
    g = model.graph
    inits = {i.name: i for i in g.initializer}
    consumers = {}
    for n in g.node:
        for i in n.input:
            consumers.setdefault(i, []).append(n)
    outputs = {o.name for o in g.output}

    # The last Conv of each head writes an output, directly or through
    # head_ops (a Sigmoid, the reshaping of maps into anchor lists): those
    # stay float.
    def feeds_output(node):
        out = node.output[0]
        return out in outputs or any(c.op_type in head_ops and feeds_output(c) for c in consumers.get(out, []))

    def skipped(node):
        return float_layers.search(node.name) is not None

    # Activations read by the ops of `reads`; a Concat's inputs only once
    # its output is one of them.
    activations = []
    for n in g.node:
        if skipped(n) or n.op_type not in reads or n.op_type == "Concat":
            continue
        for t in n.input[reads[n.op_type]]:
            if t not in activations:
                activations.append(t)
    grown = "Concat" in reads
    while grown:
        grown = False
        for n in g.node:
            if n.op_type == "Concat" and not skipped(n) and n.output[0] in activations:
                for t in n.input:
                    if t not in activations:
                        activations.append(t)
                        grown = True
    producer = {n.output[0]: n for n in g.node}
    new_inits, qdq_nodes, params, renamed = [], [], {}, {}
    for t in activations:
        source = producer.get(t)
        if source is not None and source.op_type in tied and source.input[0] in activations:
            # Same scale and zero point as the op's input.
            scale, zero = uint8_params(*ranges[source.input[0]])
        elif t not in ranges:
            raise QuantizeError("no calibration range for tensor " + t)
        else:
            scale, zero = uint8_params(*ranges[t])
        params[t] = scale
        s, z = t + "/q_scale", t + "/q_zero"
        new_inits += [numpy_helper.from_array(np.array(scale, np.float32), s),
                      numpy_helper.from_array(np.array(zero, np.uint8), z)]
        qdq_nodes += [helper.make_node("QuantizeLinear", [t, s, z], [t + "/q"], name=t + "/quantize"),
                      helper.make_node("DequantizeLinear", [t + "/q", s, z], [t + "/dq"], name=t + "/dequantize")]
        renamed[t] = t + "/dq"

    nodes = []
    for n in g.node:
        node = onnx.NodeProto()
        node.CopyFrom(n)
        if skipped(n):
            nodes.append(node)
            continue
        for i, name in enumerate(node.input):
            if name in renamed and not (n.op_type == "Conv" and i > 0):
                node.input[i] = renamed[name]
        if n.op_type == "Conv" and not feeds_output(n):
            w = numpy_helper.to_array(inits[n.input[1]]).astype(np.float32)
            w_scale = (np.abs(w).reshape(w.shape[0], -1).max(axis=1) / 127.0).astype(np.float32)
            w_scale[w_scale == 0] = 1.0
            wq = np.clip(np.round(w / w_scale[:, None, None, None]), -127, 127).astype(np.int8)
            base = n.name
            new_inits += [numpy_helper.from_array(wq, base + "/w_q"),
                          numpy_helper.from_array(w_scale, base + "/w_scale"),
                          numpy_helper.from_array(np.zeros(len(w_scale), np.int8), base + "/w_zero")]
            qdq_nodes.append(helper.make_node("DequantizeLinear", [base + "/w_q", base + "/w_scale", base + "/w_zero"],
                                              [base + "/w_dq"], name=base + "/w_dequantize", axis=0))
            node.input[1] = base + "/w_dq"
            if len(n.input) > 2:
                b = numpy_helper.to_array(inits[n.input[2]]).astype(np.float64)
                b_scale = (float(params[n.input[0]]) * w_scale.astype(np.float64)).astype(np.float32)
                bq = np.round(b / b_scale.astype(np.float64)).astype(np.int32)
                new_inits += [numpy_helper.from_array(bq, base + "/b_q"),
                              numpy_helper.from_array(b_scale, base + "/b_scale"),
                              numpy_helper.from_array(np.zeros(len(b_scale), np.int32), base + "/b_zero")]
                qdq_nodes.append(helper.make_node("DequantizeLinear",
                                                  [base + "/b_q", base + "/b_scale", base + "/b_zero"],
                                                  [base + "/b_dq"], name=base + "/b_dequantize", axis=0))
                node.input[2] = base + "/b_dq"
        nodes.append(node)

    # Topological order: every input produced before it is read.
    produced = {i.name for i in g.initializer} | {i.name for i in new_inits} | {i.name for i in g.input}
    pending, ordered = qdq_nodes + nodes, []
    while pending:
        rest = []
        for n in pending:
            if all(x == "" or x in produced for x in n.input):
                ordered.append(n)
                produced.update(n.output)
            else:
                rest.append(n)
        if len(rest) == len(pending):
            raise QuantizeError("the quantized graph has a cycle")
        pending = rest

    used = {i for n in ordered for i in n.input}
    kept = [i for i in list(g.initializer) + new_inits if i.name in used]
    graph = helper.make_graph(ordered, g.name, list(g.input), list(g.output), initializer=kept)
    out = helper.make_model(graph, producer_name="quantize_movenet", opset_imports=[helper.make_opsetid("", OPSET)])
    out.ir_version = 7
    out.doc_string = model.doc_string + " 8-bit QDQ, calibrated on real photos."
    onnx.checker.check_model(out, full_check=True)
    return out


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("model_json")
    ap.add_argument("weights_bin")
    ap.add_argument("float_onnx")
    ap.add_argument("out_onnx")
    ap.add_argument("media_dir")
    args = ap.parse_args(argv)
    try:
        images = calibration_images(args.media_dir)
        ranges = tensor_ranges(args.model_json, args.weights_bin, images)
        model = quantize(onnx.load(args.float_onnx), ranges)
    except (QuantizeError, OSError, KeyError, ValueError, onnx.checker.ValidationError) as e:
        print("quantize_movenet: %s" % e, file=sys.stderr)
        return 1
    movenet_to_onnx.save_atomically(model, args.out_onnx)
    print("quantize_movenet: wrote %s (%d calibration images)" % (args.out_onnx, len(images)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
