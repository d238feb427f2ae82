#!/usr/bin/python3
"""Numpy reference for the body models converted by tfjs_body_to_onnx.py.

It evaluates the ORIGINAL TensorFlow.js graphs (model.json + weights) node
by node, post-processing included, so that both the ONNX networks and the
decoding the programs do on their outputs can be checked against something
that shares none of their code. It extends the face-detector interpreter
(tfjs_facedet_reference.FaceGraph) with the ops these graphs use:
Relu6, Mean, Unpack, ExpandDims, ArgMax, FloorDiv, FloorMod, GatherNd,
GatherV2, SquaredDifference, Sqrt, RealDiv, Equal, TopKV2, Cast.

It also holds the decoding, in numpy, that the programs reproduce:
  singlepose_decode(heads)   MoveNet Thunder heads -> [17, 3]
                             (y, x normalised to the input, score)

Command line (reference outputs for checking an ONNX file written by
tfjs_body_to_onnx.py with any ONNX Runtime front end):

    tfjs_body_reference.py MODEL MODEL_JSON IMAGE OUT_PREFIX

writes OUT_PREFIX.input.npy (the NCHW input the ONNX file takes, the image
scaled to the model's reference size) and OUT_PREFIX.<output>.npy (the
original graph's heads in the ONNX file's layout), and prints the graph's
own final output next to the decoding above applied to those heads.
"""

import os
import sys

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import tfjs_reference  # noqa: E402
from tfjs_body_to_onnx import MODELS  # noqa: E402
from tfjs_facedet_reference import FaceGraph  # noqa: E402

_attr = tfjs_reference._attr

# Graph nodes holding each model's final output.
FINAL = {"thunder": "Identity"}
# Graph node of each ONNX output, before any sigmoid the ONNX file applies.
HEAD_SOURCES = {
    "thunder": {"center": "StatefulPartitionedCall/Sigmoid_1", "kpt_heatmap": "StatefulPartitionedCall/Sigmoid"},
}


class BodyGraph(FaceGraph):
    def _eval_op(self, node, op, a):
        if op == "Relu6":
            return np.clip(a[0], 0, 6)
        if op == "Mean":
            axes = tuple(int(v) for v in np.asarray(a[1]).reshape(-1))
            return a[0].mean(axis=axes, keepdims=bool(_attr(node, "keep_dims", False)))
        if op == "Unpack":
            axis = _attr(node, "axis", 0)
            return tuple(np.moveaxis(a[0], axis, 0))
        if op == "ExpandDims":
            return np.expand_dims(a[0], int(np.asarray(a[1]).reshape(-1)[0]))
        if op == "ArgMax":
            return np.argmax(a[0], axis=int(a[1])).astype(np.int64)
        if op == "FloorDiv":
            return np.floor_divide(a[0], a[1])
        if op == "FloorMod":
            return np.mod(a[0], a[1])
        if op == "GatherNd":
            params, idx = a[0], np.asarray(a[1]).astype(np.int64)
            return params[tuple(np.moveaxis(idx, -1, 0))]
        if op == "GatherV2":
            if int(a[2]) != 0:
                raise NotImplementedError("GatherV2 on axis %d" % int(a[2]))
            return a[0][np.asarray(a[1]).astype(np.int64)]
        if op == "SquaredDifference":
            return (a[0] - a[1]) ** 2
        if op == "Sqrt":
            return np.sqrt(a[0])
        if op == "RealDiv":
            return a[0] / a[1]
        if op == "Equal":
            return a[0] == a[1]
        if op == "TopKV2":
            k = int(a[1])
            order = np.argsort(-a[0], axis=-1, kind="stable")[..., :k]
            return np.take_along_axis(a[0], order, -1), order.astype(np.int32)
        if op == "Cast" and _attr(node, "DstT") == "DT_INT64":
            return a[0].astype(np.int64)
        return super()._eval_op(node, op, a)


def reference_outputs(which, model_json, x_nhwc, dtype=np.float64, bin_paths=None):
    """The original graph's heads (in the ONNX file's layout: NCHW) and its
    final output, for the NHWC input x_nhwc as the ONNX file takes it (after
    normalisation); the weights are read from bin_paths, or from the files
    the model.json names."""
    start, heads, _, _, _ = MODELS[which]
    g = BodyGraph(model_json, bin_paths, dtype=dtype)
    sources = HEAD_SOURCES[which]
    targets = [sources.get(name, src) for name, src, _ in heads] + [FINAL[which]]
    res = g.run({start: np.asarray(x_nhwc, dtype)}, targets)
    out = {}
    for (name, src, _), t in zip(heads, targets):
        out[name] = np.ascontiguousarray(res[t].transpose(0, 3, 1, 2))
    return out, res[FINAL[which]]


def singlepose_decode(heads, item=0):
    """MoveNet SinglePose heads (dict of NCHW arrays) -> [17, 3]: y, x
    normalised to the network input, score."""
    center = heads["center"][item, 0].astype(np.float64)
    heat = heads["kpt_heatmap"][item].astype(np.float64)
    reg = heads["kpt_regress"][item]
    off = heads["kpt_offset"][item]
    n_rows, n_cols = center.shape
    ys, xs = np.mgrid[0:n_rows, 0:n_cols].astype(np.float64)
    # The graph's constant weight, rounded to float16 as it stores it.
    weight = (1.0 / (np.sqrt((ys - n_rows // 2) ** 2 + (xs - n_cols // 2) ** 2) + 1.8)).astype(np.float16)
    c = int(np.argmax(center * weight.astype(np.float64)))
    cy, cx = divmod(c, n_cols)
    out = np.zeros((heat.shape[0], 3))
    for k in range(heat.shape[0]):
        jy = cy + reg[2 * k, cy, cx]
        jx = cx + reg[2 * k + 1, cy, cx]
        d = np.sqrt((ys - jy) ** 2 + (xs - jx) ** 2) + 1.7998046875
        r = int(np.argmax(heat[k] / d))
        ry, rx = divmod(r, n_cols)
        out[k] = ((ry + off[2 * k, ry, rx]) / n_rows, (rx + off[2 * k + 1, ry, rx]) / n_cols, heat[k, ry, rx])
    return out


def model_input(which, bgr):
    """The ONNX input (NCHW) for a BGR image already at the network's size."""
    rgb = bgr[:, :, ::-1].astype(np.float64)
    return (rgb * 0.007843017578125 - 1.0).transpose(2, 0, 1)[None]


def main(argv):
    if len(argv) != 5 or argv[1] not in MODELS:
        print("usage: tfjs_body_reference.py {%s} MODEL_JSON IMAGE OUT_PREFIX" % ",".join(MODELS), file=sys.stderr)
        return 2
    import cv2  # only for the command line
    which = argv[1]
    img = cv2.imread(argv[3], cv2.IMREAD_COLOR)
    if img is None:
        print("cannot read " + argv[3], file=sys.stderr)
        return 1
    h, w = MODELS[which][3]
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
    x = model_input(which, img)
    np.save(argv[4] + ".input.npy", x.astype(np.float32))
    heads, final = reference_outputs(which, argv[2], x.transpose(0, 2, 3, 1))
    for name, v in heads.items():
        np.save("%s.%s.npy" % (argv[4], name), v.astype(np.float32))
        print("%-12s %-18s min %+.4f max %+.4f" % (name, v.shape, v.min(), v.max()))
    print("graph's joints (y x score) vs decoded from the heads, max |difference|: %.3g"
          % np.abs(final[0, 0] - singlepose_decode(heads)).max())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
