#!/usr/bin/python3
"""Numpy reference for the TensorFlow.js face detectors converted by
tfjs_facedet_to_onnx.py: it evaluates the ORIGINAL graph (model.json +
weights) node by node, so the ONNX files can be checked against something
that shares none of their code.

It extends the MoveNet interpreter (tfjs_reference.TfjsGraph) with the ops
these graphs use between the cut and the outputs: Pad, MaxPool (SAME pads
with -inf), Relu, Neg, ConcatV2, DepthToSpace, Reshape, Pack, Identity.

Library use:
    ref = face_outputs("full", "facemesh-detection-full.json", rgb_float_nhwc)
    # dict onnx output name -> array, in the layout the ONNX file gives

The input is what the ONNX file takes, channels last: RGB v / 127.5 - 1,
sized as the ONNX file requires (multiples of 32 for "full", 16 for "short",
128 for "faceboxes"). For "full" the graph's three upsampling sizes are
constants for 192x192; they are replaced by twice the size of the map they
upsample, which is what the converted network computes at every size.

Command line (writes the reference outputs as .npy files):
    tfjs_facedet_reference.py MODEL MODEL_JSON IMAGE HEIGHT WIDTH OUT_PREFIX
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tfjs_reference  # noqa: E402
from tfjs_facedet_to_onnx import MODELS  # noqa: E402


class FaceGraph(tfjs_reference.TfjsGraph):
    def _eval_op(self, node, op, a):
        attr = tfjs_reference._attr
        if op == "Identity":
            return a[0]
        if op == "Relu":
            return np.maximum(a[0], 0)
        if op == "Neg":
            return -a[0]
        if op == "Pad":
            return np.pad(a[0], np.asarray(a[1]).astype(np.int64))
        if op == "ConcatV2":
            return np.concatenate(a[:-1], axis=int(a[-1]))
        if op == "Pack":
            return np.stack([np.asarray(v) for v in a], axis=attr(node, "axis", 0))
        if op == "Reshape":
            return np.reshape(a[0], [int(v) for v in np.asarray(a[1]).reshape(-1)])
        if op == "DepthToSpace":
            bs = attr(node, "block_size")
            n, h, w, c = a[0].shape
            x = a[0].reshape(n, h, w, bs, bs, c // (bs * bs))
            return x.transpose(0, 1, 3, 2, 4, 5).reshape(n, h * bs, w * bs, c // (bs * bs))
        if op == "MaxPool":
            k, s = attr(node, "ksize"), attr(node, "strides")
            x = a[0]
            if attr(node, "padding") == "SAME":
                pt, pb = tfjs_reference._same_pads(x.shape[1], k[1], s[1])
                pl, pr = tfjs_reference._same_pads(x.shape[2], k[2], s[2])
                x = np.pad(x, ((0, 0), (pt, pb), (pl, pr), (0, 0)), constant_values=-np.inf)
            oh = (x.shape[1] - k[1]) // s[1] + 1
            ow = (x.shape[2] - k[2]) // s[2] + 1
            out = np.full((x.shape[0], oh, ow, x.shape[3]), -np.inf, x.dtype)
            for dy in range(k[1]):
                for dx in range(k[2]):
                    out = np.maximum(out, tfjs_reference._window(x, dy, dx, oh, ow, s[1], s[2]))
            return out
        if op == "ResizeBilinear" and node["name"] in getattr(self, "resize_double", ()):
            size = np.array(a[0].shape[1:3]) * 2
            return tfjs_reference.resize_bilinear(a[0], size, attr(node, "align_corners", False),
                                                  attr(node, "half_pixel_centers", False))
        return super()._eval_op(node, op, a)


def face_outputs(which, model_json, x_nhwc, dtype=np.float64, bin_paths=None):
    """Reference outputs of MODEL (`full`, `short`, `faceboxes`) for the NHWC input x;
    the weights are read from bin_paths, or from the files the model.json names."""
    start, outputs, step, _, _ = MODELS[which]
    if x_nhwc.shape[1] % step or x_nhwc.shape[2] % step:
        raise ValueError("input %dx%d is not a multiple of %d" % (x_nhwc.shape[1], x_nhwc.shape[2], step))
    g = FaceGraph(model_json, bin_paths, dtype=dtype)
    g.resize_double = {n for n, v in g.nodes.items() if v["op"] == "ResizeBilinear"}
    res = g.run({start: np.asarray(x_nhwc, dtype)}, [src for _, src in outputs])
    return {name: res[src] for name, src in outputs}


def main(argv):
    if len(argv) != 7 or argv[1] not in MODELS:
        print("usage: tfjs_facedet_reference.py {%s} MODEL_JSON IMAGE HEIGHT WIDTH OUT_PREFIX" % ",".join(MODELS),
              file=sys.stderr)
        return 2
    import cv2  # only for the command line
    img = cv2.imread(argv[3], cv2.IMREAD_COLOR)
    if img is None:
        print("cannot read " + argv[3], file=sys.stderr)
        return 1
    h, w = int(argv[4]), int(argv[5])
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
    x = (img[:, :, ::-1].astype(np.float64) / 127.5 - 1.0)[None]
    for name, v in face_outputs(argv[1], argv[2], x).items():
        np.save("%s.%s.npy" % (argv[6], name), v.astype(np.float32))
        print("%-14s %s min %+.4f max %+.4f" % (name, v.shape, v.min(), v.max()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
