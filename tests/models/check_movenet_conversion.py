#!/usr/bin/python3
"""Check the MoveNet ONNX conversion against the original TensorFlow.js graph.

    check_movenet_conversion.py MODEL_DIR PHOTO --runner NETWORK_OUTPUTS [--sides 256,512] [--skip-variants]

MODEL_DIR is what scripts/fetch_models fills: movenet_multipose.json,
movenet_multipose.bin and the converted movenet_multipose_float.onnx (the
float network; the 8-bit one made from it is checked by the C++ tests).

For each long side S, the photo is scaled to S (proportions kept) and padded
right/bottom with black to multiples of 32, exactly as the C++ side does.
The ONNX model runs through the programs' own inference engine (NETWORK_OUTPUTS,
the tests/models/network_outputs tool) on the RGB planes (v - 127.5) / 127.5;
the numpy interpreter of the original graph (models/tfjs_reference.py) runs
on the raw RGB pixels. The six heads must agree:
  center, kpt_heatmap (sigmoid maps):   max |diff| <= 1e-4
  kpt_regress, kpt_offset, box_scale, box_offset (regressions):
                                        max |diff| <= 1e-3 + 1e-4 * max |head|
(float32 rounding in a 100-layer network grows with the size of the values;
on heavily padded inputs the largest regressions, around 50 cells, differ by
a few 1e-3 while the conversion is right).

Unless --skip-variants, the converter is also run with two deliberately wrong
settings (--resize-mode asymmetric, --symmetric-padding) into a temporary
folder, and each of those models must DISAGREE beyond the same tolerance:
this shows the comparison can catch a wrong conversion.

Prints one line, starting PASS or FAIL; exit status 0 on pass, 1 on fail,
2 on a usage or setup problem.
"""

import argparse
import math
import os
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
MODELS_SRC = os.path.normpath(os.path.join(HERE, "..", "..", "models"))
sys.path.insert(0, MODELS_SRC)
import tfjs_reference  # noqa: E402

HEADS = tfjs_reference.HEAD_ORDER
SIGMOID_HEADS = ("center", "kpt_heatmap")
CHANNELS = {"center": 1, "kpt_heatmap": 17, "kpt_regress": 34,
            "kpt_offset": 34, "box_scale": 2, "box_offset": 2}
VARIANTS = [("asymmetric resize", ["--resize-mode", "asymmetric"]),
            ("symmetric padding", ["--symmetric-padding"])]


def setup_error(msg):
    print("FAIL movenet conversion: " + msg)
    sys.exit(2)


def padded_input(cv2, img, side):
    scale = side / max(img.shape[:2])
    w = max(1, round(img.shape[1] * scale))
    h = max(1, round(img.shape[0] * scale))
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
    ph, pw = math.ceil(h / 32) * 32, math.ceil(w / 32) * 32
    return cv2.copyMakeBorder(img, 0, ph - h, 0, pw - w, cv2.BORDER_CONSTANT, value=(0, 0, 0))


def tolerance(head, ref):
    if head in SIGMOID_HEADS:
        return 1e-4
    return 1e-3 + 1e-4 * float(np.abs(ref).max())


def run_onnx(runner, path, img):
    """The six heads of the ONNX file at `path` on the BGR image `img`, as the engine computes them."""
    h, w = img.shape[:2]
    blob = ((img[:, :, ::-1].astype(np.float32) - 127.5) / 127.5).transpose(2, 0, 1)
    with tempfile.TemporaryDirectory(prefix="network_outputs.") as tmp:
        inp = os.path.join(tmp, "input.f32")
        np.ascontiguousarray(blob, np.float32).tofile(inp)
        proc = subprocess.run([runner, path, inp, str(h), str(w), os.path.join(tmp, "")],
                              stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        if proc.returncode != 0:
            print("FAIL movenet conversion: the engine cannot run %s: %s" % (path, proc.stdout.strip()))
            sys.exit(1)
        return {head: np.fromfile(os.path.join(tmp, head + ".f32"), np.float32)
                .reshape(1, CHANNELS[head], h // 4, w // 4) for head in HEADS}


def compare(outs, refs):
    """Per head: (max |diff|, tolerance, shape problem or None)."""
    res = {}
    for head in HEADS:
        ref = refs[head]
        got = outs[head]
        if got.shape != ref.shape:
            res[head] = (math.inf, 0.0, "shape %s, expected %s" % (got.shape, ref.shape))
            continue
        res[head] = (float(np.abs(got.astype(np.float64) - ref).max()), tolerance(head, ref), None)
    return res


def main():
    ap = argparse.ArgumentParser(description="Compare the MoveNet ONNX model with the original graph.")
    ap.add_argument("model_dir")
    ap.add_argument("photo")
    ap.add_argument("--sides", default="256,512", help="long sides to test, comma separated")
    ap.add_argument("--onnx", help="ONNX file to check (default MODEL_DIR/movenet_multipose_float.onnx)")
    ap.add_argument("--runner", required=True, help="the network_outputs tool")
    ap.add_argument("--skip-variants", action="store_true", help="do not check the wrong conversions")
    args = ap.parse_args()

    try:
        import cv2
    except ImportError:
        setup_error("python cv2 missing (apt-get install python3-opencv; run with /usr/bin/python3)")

    mj = os.path.join(args.model_dir, "movenet_multipose.json")
    mb = os.path.join(args.model_dir, "movenet_multipose.bin")
    onnx_path = args.onnx or os.path.join(args.model_dir, "movenet_multipose_float.onnx")
    for p in (mj, mb, onnx_path, args.photo, args.runner):
        if not os.path.isfile(p):
            setup_error("missing " + p)
    photo = cv2.imread(args.photo, cv2.IMREAD_COLOR)
    if photo is None:
        setup_error("cannot read " + args.photo)
    try:
        sides = [int(s) for s in args.sides.split(",") if s.strip()]
    except ValueError:
        setup_error("bad --sides " + args.sides)

    graph = tfjs_reference.TfjsGraph(mj, [mb])
    cases = []  # (label, padded BGR image, reference heads NCHW)
    for side in sides:
        img = padded_input(cv2, photo, side)
        heads = tfjs_reference.movenet_heads(graph, img[:, :, ::-1])
        refs = {k: v.transpose(0, 3, 1, 2) for k, v in heads.items()}
        cases.append(("%dx%d" % (img.shape[1], img.shape[0]), img, refs))

    failures = []
    worst = {h: 0.0 for h in HEADS}
    worst_ratio = 0.0  # largest diff / tolerance: how close the pass was
    for label, img, refs in cases:
        for head, (d, tol, problem) in compare(run_onnx(args.runner, onnx_path, img), refs).items():
            worst[head] = max(worst[head], d)
            if not problem:
                worst_ratio = max(worst_ratio, d / tol)
            if problem:
                failures.append("%s %s: %s" % (label, head, problem))
            elif not d <= tol:
                failures.append("%s %s: max |diff| %.2e > %.1e" % (label, head, d, tol))

    variant_notes = []
    if not args.skip_variants:
        converter = os.path.join(MODELS_SRC, "movenet_to_onnx.py")
        with tempfile.TemporaryDirectory(prefix="movenet_variants.") as tmp:
            for name, flags in VARIANTS:
                out = os.path.join(tmp, name.replace(" ", "_") + ".onnx")
                proc = subprocess.run([sys.executable, converter, mj, mb, out] + flags,
                                      stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
                if proc.returncode != 0:
                    failures.append("converter failed for %s: %s" % (name, proc.stdout.strip()))
                    continue
                caught, biggest = [], (0.0, "")
                for label, img, refs in cases:
                    for head, (d, tol, problem) in compare(run_onnx(args.runner, out, img), refs).items():
                        if problem or d > tol:
                            caught.append(head)
                        if head in SIGMOID_HEADS and d > biggest[0]:
                            biggest = (d, head)
                if caught:
                    variant_notes.append("%s caught (%s off by %.2f)" % (name, biggest[1], biggest[0]))
                else:
                    failures.append("wrong variant '%s' was NOT caught" % name)

    summary = "%s on %s: max |diff| %s" % (
        os.path.basename(args.photo), ",".join(c[0] for c in cases),
        " ".join("%s %.1e" % (h, worst[h]) for h in HEADS))
    summary += " (at most %.0f%% of tolerance)" % (100 * worst_ratio)
    if variant_notes:
        summary += "; " + "; ".join(variant_notes)
    if failures:
        print("FAIL movenet conversion: " + "; ".join(failures) + " | " + summary)
        return 1
    print("PASS movenet conversion: " + summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
