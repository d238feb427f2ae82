#!/usr/bin/python3
"""Check the ONNX conversions of the TensorFlow.js face and body networks
against the original graphs.

    check_tfjs_conversions.py MODEL_DIR PHOTO --runner NETWORK_OUTPUTS

MODEL_DIR is what scripts/fetch_models fills: faceboxes, face_full_range and
movenet_thunder, each as shipped (.json/.bin) and converted (.onnx; for
FaceBoxes and Thunder the float networks, faceboxes_float.onnx and
movenet_thunder_float.onnx, which the 8-bit ones the programs run are made
from). For
each network and each input size below (for the face networks, sizes that
are not their training sizes, so that any-size conversion is what is
checked), the photo is scaled to that size; the ONNX file runs through the
programs' own inference engine (NETWORK_OUTPUTS, the
tests/models/network_outputs tool) and the numpy interpreter of the
original graph (models/tfjs_facedet_reference.py,
models/tfjs_body_reference.py) runs on the same input, RGB v / 127.5 - 1.
Every output must agree within 1e-3 + 1e-4 * max |output| (float32 rounding
through the network). For Thunder, the decoding the programs do on its
heads (tfjs_body_reference.singlepose_decode) must also give the graph's
own joints.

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
import tfjs_body_reference  # noqa: E402
import tfjs_facedet_reference  # noqa: E402

# (converter name, file base name, outputs with their last dimension, input sizes (height, width))
NETWORKS = [
    ("faceboxes", "faceboxes_float", [("class_logits", 2), ("box_encodings", 4)], [(256, 384)]),
    ("full", "face_full_range", [("face", 17)], [(160, 256), (96, 96)]),
    ("thunder", "movenet_thunder_float", [("center", 1), ("kpt_heatmap", 17), ("kpt_regress", 34), ("kpt_offset", 34)],
     [(256, 256)]),
]


def setup_error(message):
    print("FAIL conversion: " + message)
    sys.exit(2)


def command_line(description, files=()):
    """The checks' command line, MODEL_DIR PHOTO --runner NETWORK_OUTPUTS:
    (arguments, the cv2 module, the photo as BGR). A setup error when cv2,
    one of `files` (names in MODEL_DIR), the photo or the runner is missing."""
    ap = argparse.ArgumentParser(description=description)
    ap.add_argument("model_dir")
    ap.add_argument("photo")
    ap.add_argument("--runner", required=True, help="the network_outputs tool")
    args = ap.parse_args()
    try:
        import cv2
    except ImportError:
        setup_error("python cv2 missing (apt-get install python3-opencv; run with /usr/bin/python3)")
    for p in [os.path.join(args.model_dir, f) for f in files] + [args.photo, args.runner]:
        if not os.path.isfile(p):
            setup_error("missing " + p)
    photo = cv2.imread(args.photo, cv2.IMREAD_COLOR)
    if photo is None:
        setup_error("cannot read " + args.photo)
    return args, cv2, photo


def run_onnx(runner, path, x_nchw, outputs):
    h, w = x_nchw.shape[-2:]  # one image [3, H, W] or a batch [N, 3, H, W]
    with tempfile.TemporaryDirectory(prefix="network_outputs.") as tmp:
        inp = os.path.join(tmp, "input.f32")
        np.ascontiguousarray(x_nchw, np.float32).tofile(inp)
        proc = subprocess.run([runner, path, inp, str(h), str(w), os.path.join(tmp, "")] + [n for n, _ in outputs],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if proc.returncode != 0:
            print("FAIL conversion: the engine cannot run %s: %s" % (path, proc.stdout.strip()))
            sys.exit(1)
        return {n: np.fromfile(os.path.join(tmp, n + ".f32"), np.float32) for n, _ in outputs}


def reference(which, paths, x_nhwc):
    """The original graph's outputs in the ONNX file's layout, and problems
    found in the decoding of them."""
    if which != "thunder":
        return tfjs_facedet_reference.face_outputs(which, paths[0], x_nhwc, bin_paths=[paths[1]]), []
    heads, final = tfjs_body_reference.reference_outputs(which, paths[0], x_nhwc, bin_paths=[paths[1]])
    diff = float(np.abs(final[0, 0] - tfjs_body_reference.singlepose_decode(heads)).max())
    return heads, [] if diff <= 1e-6 else ["movenet_thunder decoding: %.2e from the graph's joints" % diff]


def main():
    args, cv2, photo = command_line("Compare the converted networks with the original graphs.")

    failures, notes = [], []
    for which, base, outputs, sizes in NETWORKS:
        graph = base[:-len("_float")] if base.endswith("_float") else base
        paths = [os.path.join(args.model_dir, graph + ext) for ext in (".json", ".bin")]
        paths.append(os.path.join(args.model_dir, base + ".onnx"))
        for p in paths:
            if not os.path.isfile(p):
                setup_error("missing " + p)
        for h, w in sizes:
            img = cv2.resize(photo, (w, h), interpolation=cv2.INTER_AREA)
            x = img[:, :, ::-1].astype(np.float64) / 127.5 - 1.0
            refs, problems = reference(which, paths, x[None])
            failures += problems
            got = run_onnx(args.runner, paths[2], x.transpose(2, 0, 1).astype(np.float32), outputs)
            for name, _ in outputs:
                ref = np.asarray(refs[name], np.float64)
                if got[name].size != ref.size:
                    failures.append("%s %dx%d %s: %d values, expected %d" % (base, w, h, name, got[name].size,
                                                                            ref.size))
                    continue
                got[name] = got[name].reshape(ref.shape)
                diff = float(np.abs(got[name] - ref).max())
                tol = 1e-3 + 1e-4 * float(np.abs(ref).max())
                notes.append("%s %dx%d %s %.1e" % (base, w, h, name, diff))
                if not diff <= tol:
                    failures.append("%s %dx%d %s: max |diff| %.2e > %.1e" % (base, w, h, name, diff, tol))
    if failures:
        print("FAIL conversion: " + "; ".join(failures))
        return 1
    print("PASS conversion: " + ", ".join(notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
