#!/usr/bin/python3
"""Check face_ssd.onnx, the SSD face network that models/faceapi_ssd_to_onnx.py
builds from face-api's weights manifest, against an evaluation of the same
layers written here independently, in numpy, the way TensorFlow computes
them (channels last, batch norm applied as it stands, SAME padding worked
out per layer, weights dequantized from the manifest by this script).

    check_ssd_conversion.py MODEL_DIR PHOTO --runner NETWORK_OUTPUTS

MODEL_DIR holds face_ssd.json, face_ssd.bin (as fetched) and face_ssd.onnx.
The photo is scaled into the network's 512x512 input (long side 512, black
below or to the right), run through the programs' own inference engine
(NETWORK_OUTPUTS, the tests/models/network_outputs tool) and through the
numpy layers; box encodings and class logits must agree within
1e-2 + 1e-3 * max |output|, the priors exactly. The engine computes in
float32 through 28 layers of up to 1024 channels: on five photos the
outputs differed from the float64 evaluation by up to 4e-3, where padding
put on the wrong side of the first layer alone moves them by more than 2.

Prints one line, starting PASS or FAIL; exit status 0 on pass, 1 on fail,
2 on a usage or setup problem.
"""

import json
import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_tfjs_conversions import command_line, run_onnx  # noqa: E402

SIDE = 512
OUTPUTS = [("box_encodings", 4), ("class_logits", 3), ("priors", 4)]


def manifest_weights(manifest_path, bin_path):
    """name -> float64 array; uint8 entries are q * scale + min."""
    with open(manifest_path) as f:
        groups = json.load(f)
    data, pos, out = open(bin_path, "rb").read(), 0, {}
    for group in groups:
        for entry in group["weights"]:
            n = int(np.prod(entry["shape"])) if entry["shape"] else 1
            quant = entry.get("quantization")
            if quant:
                q = np.frombuffer(data, np.uint8, n, pos).astype(np.float64)
                values, pos = q * quant["scale"] + quant["min"], pos + n
            else:
                values, pos = np.frombuffer(data, "<f4", n, pos).astype(np.float64), pos + 4 * n
            out[entry["name"]] = values.reshape(entry["shape"])
    if pos != len(data):
        raise ValueError("%s: %d bytes, the manifest describes %d" % (bin_path, len(data), pos))
    return out


def same_pad(x, k, stride):
    """TensorFlow's SAME padding of an NHWC map for a k x k window."""
    def amounts(size):
        out = (size + stride - 1) // stride
        total = max((out - 1) * stride + k - size, 0)
        return total // 2, total - total // 2
    return np.pad(x, ((0, 0), amounts(x.shape[1]), amounts(x.shape[2]), (0, 0)))


def windowed(x, w, stride, tap):
    """The sum over a k x k window (SAME, w's first two axes) of
    tap(the input pixels under one position of the window, w[i, j])."""
    k = w.shape[0]
    p = same_pad(x, k, stride)
    oh, ow = (x.shape[1] + stride - 1) // stride, (x.shape[2] + stride - 1) // stride
    return sum(tap(p[:, i:i + stride * oh:stride, j:j + stride * ow:stride, :], w[i, j])
               for i in range(k) for j in range(k))


def conv(x, w, stride):
    """conv2d, SAME, w HWIO."""
    return windowed(x, w, stride, lambda pixels, taps: pixels @ taps)


def depthwise(x, w, stride):
    """depthwiseConv2d, SAME, w [k, k, C, 1]."""
    return windowed(x, w, stride, lambda pixels, taps: pixels * taps[:, 0])


def relu6(x):
    return np.clip(x, 0, 6)


def forward(W, x):
    """box encodings [A, 4], class logits [A, 3], priors [A, 4]."""
    def pointwise(x, prefix, stride):
        return relu6(conv(x, W[prefix + "/weights"], stride) + W[prefix + "/convolution_bn_offset"])

    out = pointwise(x, "MobilenetV1/Conv2d_0_pointwise", 2)
    conv11 = None
    for i in range(1, 14):
        d = "MobilenetV1/Conv2d_%d_depthwise" % i
        y = depthwise(out, W[d + "/depthwise_weights"], 2 if i in (2, 4, 6, 12) else 1)
        y = (y - W[d + "/BatchNorm/moving_mean"]) / np.sqrt(W[d + "/BatchNorm/moving_variance"] + 0.0010000000474974513)
        out = pointwise(relu6(y * W[d + "/BatchNorm/gamma"] + W[d + "/BatchNorm/beta"]),
                        "MobilenetV1/Conv2d_%d_pointwise" % i, 1)
        if i == 11:
            conv11 = out
    extra = [out]
    for i in range(8):
        extra.append(pointwise(extra[-1], "Prediction/Conv2d_%d_pointwise" % i, 2 if i % 2 else 1))
    boxes, classes = [], []
    for i, src in enumerate([conv11, extra[0], extra[2], extra[4], extra[6], extra[8]]):
        p = "Prediction/BoxPredictor_%d" % i
        boxes.append((conv(src, W[p + "/BoxEncodingPredictor/weights"], 1) + W[p + "/BoxEncodingPredictor/biases"])
                     .reshape(-1, 4))
        classes.append((conv(src, W[p + "/ClassPredictor/weights"], 1) + W[p + "/ClassPredictor/biases"])
                       .reshape(-1, 3))
    return {"box_encodings": np.concatenate(boxes), "class_logits": np.concatenate(classes),
            "priors": W["Output/extra_dim"].reshape(-1, 4)}


def main():
    files = ["face_ssd" + ext for ext in (".json", ".bin", ".onnx")]
    args, cv2, photo = command_line("Compare face_ssd.onnx with the network's layers in numpy.", files)
    paths = [os.path.join(args.model_dir, f) for f in files]
    scale = SIDE / max(photo.shape[:2])
    w, h = round(photo.shape[1] * scale), round(photo.shape[0] * scale)
    canvas = np.zeros((SIDE, SIDE, 3), np.uint8)
    canvas[:h, :w] = cv2.resize(photo, (w, h), interpolation=cv2.INTER_AREA)
    x = canvas[:, :, ::-1].astype(np.float64) / 127.5 - 1.0
    x[h:, :, :] = -1.0
    x[:, w:, :] = -1.0

    want = forward(manifest_weights(paths[0], paths[1]), x[None])
    got = run_onnx(args.runner, paths[2], x.transpose(2, 0, 1).astype(np.float32), OUTPUTS)
    failures, notes = [], []
    for name, _ in OUTPUTS:
        ref = want[name]
        if got[name].size != ref.size:
            failures.append("%s: %d values, expected %d" % (name, got[name].size, ref.size))
            continue
        diff = float(np.abs(got[name].reshape(ref.shape) - ref).max())
        tol = 0.0 if name == "priors" else 1e-2 + 1e-3 * float(np.abs(ref).max())
        notes.append("%s %.1e" % (name, diff))
        if not diff <= max(tol, 1e-6):
            failures.append("%s: max |diff| %.2e > %.1e" % (name, diff, tol))
    if failures:
        print("FAIL ssd conversion: " + "; ".join(failures))
        return 1
    print("PASS ssd conversion: " + ", ".join(notes))
    return 0


if __name__ == "__main__":
    sys.exit(main())
