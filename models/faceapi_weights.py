"""What the builders of face-api's networks share: face-api ships weights
manifests without graphs, so each network's layers are written out by hand
(faceapi_ssd_to_onnx.py, faceapi_recognition_to_onnx.py) on this
bookkeeping: weights by name, constants, nodes, the finished and checked
model, and the command line MANIFEST_JSON WEIGHTS_BIN OUT_ONNX with its
atomic write."""

import json
import os
import sys

import numpy as np
import onnx
from onnx import helper, numpy_helper

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from movenet_to_onnx import ConversionError, save_atomically  # noqa: E402
from tfjs_facedet_to_onnx import read_weights  # noqa: E402

OPSET = 13


class GraphBuilder:
    def __init__(self, weights):
        self.w = weights
        self.nodes, self.inits = [], []

    def const(self, name, value):
        self.inits.append(numpy_helper.from_array(np.asarray(value), name))
        return name

    def weight(self, name):
        if name not in self.w:
            raise ConversionError("weight missing: " + name)
        return self.w[name].astype(np.float32)

    def model(self, graph_name, inputs, outputs, producer, doc):
        """The nodes so far as a model that passes onnx.checker with full
        shape inference."""
        graph = helper.make_graph(self.nodes, graph_name, inputs, outputs, initializer=self.inits)
        model = helper.make_model(graph, producer_name=producer, opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 7
        model.doc_string = doc
        onnx.checker.check_model(model, full_check=True)
        return model


def main(argv, program, build):
    """`build(weights)` -> model, written to OUT_ONNX under a temporary name
    and renamed. Exit status 0, 1 on a failure (one line), 2 on usage."""
    if len(argv) != 4:
        print("usage: %s.py MANIFEST_JSON WEIGHTS_BIN OUT_ONNX" % program, file=sys.stderr)
        return 2
    manifest, weights_bin, out = argv[1:]
    try:
        with open(manifest) as f:
            weights = read_weights(json.load(f), [weights_bin])
        save_atomically(build(weights), out)
    except (ConversionError, OSError, KeyError, ValueError, onnx.checker.ValidationError) as e:
        print("%s: %s" % (program, e), file=sys.stderr)
        return 1
    print("%s: wrote %s" % (program, out))
    return 0
