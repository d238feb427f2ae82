"""What the scripts that make a shipped ONNX network take inputs of any size
share: the error they raise, the last steps of every surgery, and the
command line.

    main(argv, "name", surgery)   # surgery(model) -> model, or SurgeryError
"""

import os
import sys

import onnx


class SurgeryError(Exception):
    pass


def set_dims(dims, values):
    """Sets a shape's dimensions: a number fixes one, a name leaves it free."""
    for d, value in zip(dims, values):
        d.ClearField("dim_value")
        d.ClearField("dim_param")
        if isinstance(value, int):
            d.dim_value = value
        else:
            d.dim_param = value


def finish(model):
    """Drops the initializers no node reads and the shapes inferred for the
    old input size, then checks the model."""
    g = model.graph
    used = {i for n in g.node for i in n.input}
    kept = [i for i in g.initializer if i.name in used]
    del g.initializer[:]
    g.initializer.extend(kept)
    del g.value_info[:]
    onnx.checker.check_model(model, full_check=True)
    return model


def main(argv, name, surgery):
    """`name` IN_ONNX OUT_ONNX: OUT_ONNX is surgery(IN_ONNX), written under a
    temporary name and renamed into place."""
    if len(argv) != 3:
        print("usage: %s.py IN_ONNX OUT_ONNX" % name, file=sys.stderr)
        return 2
    try:
        model = surgery(onnx.load(argv[1]))
    except (SurgeryError, OSError, KeyError, IndexError, onnx.checker.ValidationError,
            onnx.shape_inference.InferenceError) as e:
        print("%s: %s" % (name, e), file=sys.stderr)
        return 1
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    import movenet_to_onnx  # noqa: E402  (shares the atomic save)
    movenet_to_onnx.save_atomically(model, argv[2])
    print("%s: wrote %s" % (name, argv[2]))
    return 0
