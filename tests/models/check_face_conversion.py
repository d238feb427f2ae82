#!/usr/bin/python3
"""Check the face networks' ONNX conversion against the original TensorFlow.js graphs.

    check_face_conversion.py MODEL_DIR PHOTO --runner NETWORK_OUTPUTS

MODEL_DIR is what scripts/fetch_models fills: faceboxes.json/.bin and
face_full_range.json/.bin as shipped, and the converted faceboxes.onnx and
face_full_range.onnx. For each network and each input size below (sizes
that are not the graphs' training sizes, so that any-size conversion is
what is checked), the photo is scaled to that size; the ONNX file runs
through the programs' own inference engine (NETWORK_OUTPUTS, the
tests/models/network_outputs tool) and the numpy interpreter of the
original graph (models/tfjs_facedet_reference.py) runs on the same input,
RGB v / 127.5 - 1. Every output must agree within
1e-3 + 1e-4 * max |output| (float32 rounding through the network).

Prints one line, starting PASS or FAIL; exit status 0 on pass, 1 on fail,
2 on a usage or setup problem.
"""

import argparse
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "models"))
import tfjs_facedet_reference  # noqa: E402

# (converter name, file base name, outputs with their last dimension, input sizes (height, width))
NETWORKS = [
    ("faceboxes", "faceboxes", [("class_logits", 2), ("box_encodings", 4)], [(256, 384)]),
    ("full", "face_full_range", [("face", 17)], [(160, 256), (96, 96)]),
]


def setup_error(message):
    print("FAIL face conversion: " + message)
    sys.exit(2)


def run_onnx(runner, path, x_nchw, outputs):
    h, w = x_nchw.shape[1:]
    with tempfile.TemporaryDirectory(prefix="network_outputs.") as tmp:
        inp = os.path.join(tmp, "input.f32")
        np.ascontiguousarray(x_nchw, np.float32).tofile(inp)
        proc = subprocess.run([runner, path, inp, str(h), str(w), os.path.join(tmp, "")] + [n for n, _ in outputs],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if proc.returncode != 0:
            print("FAIL face conversion: the engine cannot run %s: %s" % (path, proc.stdout.strip()))
            sys.exit(1)
        return {n: np.fromfile(os.path.join(tmp, n + ".f32"), np.float32).reshape(1, -1, k) for n, k in outputs}


def main():
    ap = argparse.ArgumentParser(description="Compare the face networks' ONNX files with the original graphs.")
    ap.add_argument("model_dir")
    ap.add_argument("photo")
    ap.add_argument("--runner", required=True, help="the network_outputs tool")
    args = ap.parse_args()
    try:
        import cv2
    except ImportError:
        setup_error("python cv2 missing (apt-get install python3-opencv; run with /usr/bin/python3)")
    photo = cv2.imread(args.photo, cv2.IMREAD_COLOR)
    if photo is None:
        setup_error("cannot read " + args.photo)

    failures, notes = [], []
    for which, base, outputs, sizes in NETWORKS:
        paths = [os.path.join(args.model_dir, base + ext) for ext in (".json", ".bin", ".onnx")]
        for p in paths + [args.runner]:
            if not os.path.isfile(p):
                setup_error("missing " + p)
        for h, w in sizes:
            img = cv2.resize(photo, (w, h), interpolation=cv2.INTER_AREA)
            x = img[:, :, ::-1].astype(np.float64) / 127.5 - 1.0
            refs = tfjs_facedet_reference.face_outputs(which, paths[0], x[None], bin_paths=[paths[1]])
            got = run_onnx(args.runner, paths[2], x.transpose(2, 0, 1).astype(np.float32), outputs)
            for name, _ in outputs:
                ref = np.asarray(refs[name], np.float64)
                if got[name].shape != ref.shape:
                    failures.append("%s %dx%d %s: shape %s, expected %s" % (base, w, h, name, got[name].shape,
                                                                           ref.shape))
                    continue
                diff = float(np.abs(got[name] - ref).max())
                tol = 1e-3 + 1e-4 * float(np.abs(ref).max())
                notes.append("%s %dx%d %s %.1e" % (base, w, h, name, diff))
                if not diff <= tol:
                    failures.append("%s %dx%d %s: max |diff| %.2e > %.1e" % (base, w, h, name, diff, tol))
    if failures:
        print("FAIL face conversion: " + "; ".join(failures))
        return 1
    print("PASS face conversion: " + ", ".join(notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
