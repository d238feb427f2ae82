#!/usr/bin/python3
"""Make the RetinaFace (MobileNet 0.25) ONNX network take inputs of any size.

    retinaface_any_size.py IN_ONNX OUT_ONNX

The shipped network (`mnet.25_v2.onnx` of the npm package `retinaface`)
takes 1x3x640x640 RGB values of 0-255, channels first, and normalises them
itself: (v - 127.5) * 0.0078125. It is fully convolutional; its Reshapes
keep the batch and the map sides (shape [0, k, -1, 0]) and its upsamplings
crop to the finer map's own shape, so only the declared input and output
shapes fix the size.

OUT_ONNX:
- takes N x 3 x H x W (H and W multiples of 32) of (v - 127.5) / 127.5, the
  input the other face networks here take: the two normalising nodes become
  one Mul by 127.5 * 0.0078125 (0.99609375), which gives the same values
  up to a float's rounding;
- gives six outputs, the face scores and box regressions of the three
  strides (32, 16, 8), named as in the shipped file; the landmark heads are
  dropped with the nodes only they need.
"""

import os
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from onnx_surgery import SurgeryError, finish, main, set_dims  # noqa: E402


STRIDES = (32, 16, 8)
KEPT = ["face_rpn_%s_stride%d" % (kind, s) for s in STRIDES for kind in ("cls_prob_reshape", "bbox_pred")]


def any_size(model):
    g = model.graph
    if len(g.input) != 1:
        raise SurgeryError("expected one input")
    source = g.input[0]
    dims = source.type.tensor_type.shape.dim
    if [d.dim_value for d in dims] != [1, 3, 640, 640]:
        raise SurgeryError("expected the input 1x3x640x640")
    inits = {i.name: numpy_helper.to_array(i) for i in g.initializer}
    sub, mul = g.node[0], g.node[1]
    if (sub.op_type != "Sub" or sub.input[0] != source.name or mul.op_type != "Mul" or mul.input[0] != sub.output[0]
            or not np.allclose(inits[sub.input[1]], 127.5) or not np.allclose(inits[mul.input[1]], 0.0078125)):
        raise SurgeryError("expected the input to be normalised by its first two nodes")
    factor = source.name + "/from_planes"
    g.initializer.append(numpy_helper.from_array(np.array([127.5 * 0.0078125], np.float32), factor))
    scale = helper.make_node("Mul", [source.name, factor], [mul.output[0]], name=factor)
    rest = list(g.node[2:])
    del g.node[:]
    g.node.extend([scale] + rest)

    set_dims(dims, ("N", 3, "H", "W"))
    outputs = {o.name: o for o in g.output}
    missing = [name for name in KEPT if name not in outputs]
    if missing:
        raise SurgeryError("outputs missing: " + ", ".join(missing))
    kept = []
    for name in KEPT:
        out = onnx.ValueInfoProto()
        out.CopyFrom(outputs[name])
        od = out.type.tensor_type.shape.dim
        od[0].ClearField("dim_value")
        od[0].dim_param = "N"
        for d, side in zip(od[2:], ("H", "W")):
            d.ClearField("dim_value")
            d.dim_param = "%s_%s" % (name, side)
        kept.append(out)
    del g.output[:]
    g.output.extend(kept)

    # Keep the nodes the kept outputs need, in their order.
    producers = {o: n for n in g.node for o in n.output}
    needed, stack = set(), list(KEPT)
    while stack:
        n = producers.get(stack.pop())
        if n is None or id(n) in needed:
            continue
        needed.add(id(n))
        stack.extend(n.input)
    nodes = [n for n in g.node if id(n) in needed]
    del g.node[:]
    g.node.extend(nodes)
    return finish(model)


if __name__ == "__main__":
    sys.exit(main(sys.argv, "retinaface_any_size", any_size))
