#!/usr/bin/python3
"""Make the BlazeFace ONNX network accept inputs of any size.

    blazeface_any_size.py IN_ONNX OUT_ONNX

The shipped network (MediaPipe's back-camera model as ONNX) takes
1x256x256x3 (channels last) and turns it into channels first with its
first node. It is fully convolutional but for three spots that fix that
size:

- the input and output shapes are declared with fixed sizes;
- the four Reshapes that flatten the score and box maps into anchor lists
  name a batch of 1 and a fixed anchor count;
- the two channel paddings of the residual branches are a Concat with a
  ConstantOfShape zero tensor of a fixed size.

OUT_ONNX takes N x 3 x H x W (channels first, H and W multiples of 32; the
transpose is gone, as the caller can write planes as cheaply as pixels), its
Reshapes keep the batch and count the anchors (shape [0, -1, k]), and the
channel paddings are Pad nodes. Nothing else changes: at 256x256 it computes
the very same values (a test compares the two files' outputs). At H x W the
score and box lists hold the anchors of an (H/16) x (W/16) grid, two a cell,
then of an (H/32) x (W/32) grid, six a cell, row by row.
"""

import os
import sys

import numpy as np
from onnx import helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from onnx_surgery import SurgeryError, finish, main, set_dims  # noqa: E402


def any_size(model):
    g = model.graph
    if len(g.input) != 1:
        raise SurgeryError("expected one input")
    dims = g.input[0].type.tensor_type.shape.dim
    if [d.dim_value for d in dims] != [1, 256, 256, 3]:
        raise SurgeryError("expected the input 1x256x256x3")
    first = g.node[0]
    perm = [a.ints for a in first.attribute if a.name == "perm"]
    if first.op_type != "Transpose" or first.input[0] != g.input[0].name or not perm or list(perm[0]) != [0, 3, 1, 2]:
        raise SurgeryError("expected the input to be transposed to channels first")
    for n in g.node[1:]:
        for i, name in enumerate(n.input):
            if name == first.output[0]:
                n.input[i] = g.input[0].name
    g.node.remove(first)
    set_dims(dims, ("N", 3, "H", "W"))
    for out in g.output:
        od = out.type.tensor_type.shape.dim
        for d, name in zip(od[:2], ("N", out.name.replace(":", "_") + "_anchors")):
            d.ClearField("dim_value")
            d.dim_param = name

    inits = {i.name: i for i in g.initializer}
    producers = {o: n for n in g.node for o in n.output}
    nodes, reshapes, pads = [], 0, 0
    for n in g.node:
        if n.op_type == "Reshape":
            shape = numpy_helper.to_array(inits[n.input[1]]).astype(np.int64)
            if len(shape) != 3 or shape[0] != 1:
                raise SurgeryError("unexpected Reshape " + n.name)
            inits[n.input[1]].CopyFrom(
                numpy_helper.from_array(np.array([0, -1, shape[2]], np.int64), n.input[1]))
            reshapes += 1
        if n.op_type == "ConstantOfShape":
            continue  # replaced by the Pad below
        if n.op_type == "Concat":
            zeros = [producers.get(i) for i in n.input]
            if len(n.input) == 2 and zeros[1] is not None and zeros[1].op_type == "ConstantOfShape":
                shape = numpy_helper.to_array(inits[zeros[1].input[0]])
                axis = [a.i for a in n.attribute if a.name == "axis"][0]
                if axis != 1 or len(shape) != 4:
                    raise SurgeryError("unexpected channel padding " + n.name)
                name = n.output[0] + "/pads"
                g.initializer.append(numpy_helper.from_array(
                    np.array([0, 0, 0, 0, 0, int(shape[1]), 0, 0], np.int64), name))
                nodes.append(helper.make_node("Pad", [n.input[0], name], [n.output[0]], name=n.output[0] + "/pad",
                                              mode="constant"))
                pads += 1
                continue
        nodes.append(n)
    if reshapes != 4 or pads != 2:
        raise SurgeryError("found %d Reshapes and %d channel paddings, expected 4 and 2" % (reshapes, pads))
    del g.node[:]
    g.node.extend(nodes)
    return finish(model)


if __name__ == "__main__":
    sys.exit(main(sys.argv, "blazeface_any_size", any_size))
