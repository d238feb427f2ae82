#!/usr/bin/python3
"""Check that the rewrite the FaceBoxes quantization starts from leaves the
network's function as it was.

    check_faceboxes_rewrite.py MODEL_DIR PHOTO --runner NETWORK_OUTPUTS

models/quantize_faces.py turns each CReLU of faceboxes_float.onnx (a Conv,
its output and its negation concatenated, max-pooled, ReLU) into one Conv
with the weights [W; -W], a ReLU and the max-pool. The rewritten float
network must have no CReLU left and compute the same outputs as
faceboxes_float.onnx on a real photo, through the programs' own inference
engine (NETWORK_OUTPUTS, the tests/models/network_outputs tool), within
float32 rounding.

It also checks what the programs load, faceboxes.onnx: no CReLU left, and
every Conv but the heads' last ones (which stay float) reads 8-bit weights.

Prints one line, starting PASS or FAIL; exit status 0 on pass, 1 on fail,
2 on a usage or setup problem.
"""

import os
import sys
import tempfile

import numpy as np
import onnx

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, HERE)
import quantize_faces  # noqa: E402
from check_tfjs_conversions import command_line, run_onnx, setup_error  # noqa: E402

OUTPUTS = [("class_logits", 2), ("box_encodings", 4)]


def eight_bit_problems(path):
    """What keeps the network at `path` from being the 8-bit FaceBoxes."""
    if not os.path.isfile(path):
        setup_error("missing " + path)
    g = onnx.load(path).graph
    int8 = {i.name for i in g.initializer if i.data_type == onnx.TensorProto.INT8}
    producer = {n.output[0]: n for n in g.node}
    readers = {}
    for n in g.node:
        for i in n.input:
            readers.setdefault(i, []).append(n)
    outputs = {o.name for o in g.output}

    def head(tensor):
        return tensor in outputs or any(r.op_type in quantize_faces.HEAD_OPS and head(r.output[0])
                                        for r in readers.get(tensor, []))

    convs = [n for n in g.node if n.op_type == "Conv" and not head(n.output[0])]
    float_weights = [n.name for n in convs
                     if producer.get(n.input[1]) is None or producer[n.input[1]].op_type != "DequantizeLinear"
                     or producer[n.input[1]].input[0] not in int8]
    problems = []
    if any(n.op_type == "Neg" for n in g.node):
        problems.append("faceboxes.onnx still has a CReLU")
    if len(convs) < 20 or float_weights:
        problems.append("faceboxes.onnx: %d of %d body Convs with float weights" % (len(float_weights), len(convs)))
    return problems


def main():
    args, cv2, photo = command_line("Check the exact rewrite of FaceBoxes' CReLUs.", ["faceboxes_float.onnx"])
    path = os.path.join(args.model_dir, "faceboxes_float.onnx")

    model = onnx.load(path)
    rewritten = quantize_faces.rewrite_crelu(model)
    left = sum(n.op_type == "Neg" for n in model.graph.node)
    if len(rewritten) != 2 or left:
        print("FAIL rewrite: %d CReLUs rewritten (FaceBoxes has 2), %d Neg left" % (len(rewritten), left))
        return 1
    onnx.checker.check_model(model, full_check=True)
    img = cv2.resize(photo, (384, 256), interpolation=cv2.INTER_AREA)
    x = (img[:, :, ::-1].astype(np.float32) / 127.5 - 1.0).transpose(2, 0, 1)
    with tempfile.TemporaryDirectory(prefix="faceboxes_rewrite.") as tmp:
        changed = os.path.join(tmp, "rewritten.onnx")
        onnx.save(model, changed)
        want, got = run_onnx(args.runner, path, x, OUTPUTS), run_onnx(args.runner, changed, x, OUTPUTS)
    failures, notes = [], []
    for name, _ in OUTPUTS:
        diff = float(np.abs(got[name] - want[name]).max())
        tol = 1e-4 + 1e-5 * float(np.abs(want[name]).max())
        notes.append("%s %.1e" % (name, diff))
        if not diff <= tol:
            failures.append("%s: max |diff| %.2e > %.1e" % (name, diff, tol))
    failures += eight_bit_problems(os.path.join(args.model_dir, "faceboxes.onnx"))
    if failures:
        print("FAIL rewrite: " + "; ".join(failures))
        return 1
    print("PASS rewrite: " + ", ".join(notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
