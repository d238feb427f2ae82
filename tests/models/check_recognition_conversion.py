#!/usr/bin/python3
"""Check face_recognition.onnx, the 128-d face recognition network that
models/faceapi_recognition_to_onnx.py builds from face-api's weights
manifest, against an evaluation of the same layers written here
independently, in numpy, the way TensorFlow computes them (channels last,
convolution, bias, then scale and offset as they stand, VALID and SAME
padding, the zero rows, columns and channels of the downsizing blocks,
weights dequantized from the manifest).

    check_recognition_conversion.py MODEL_DIR PHOTO --runner NETWORK_OUTPUTS

MODEL_DIR holds face_recognition.json, face_recognition.bin (as fetched) and
face_recognition.onnx. The middle square of the photo, scaled to 150x150, is
run through the programs' own inference engine (NETWORK_OUTPUTS, the
tests/models/network_outputs tool) and through the numpy layers; the
descriptors must agree within 1e-3 + 1e-3 * max |value|.

Prints one line, starting PASS or FAIL; exit status 0 on pass, 1 on fail,
2 on a usage or setup problem.
"""

import os
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from check_tfjs_conversions import command_line, run_onnx  # noqa: E402
from check_ssd_conversion import manifest_weights  # noqa: E402

SIDE = 150
MEAN_RGB = (122.782, 117.001, 104.298)


def conv(x, w, stride, padding):
    """conv2d of an NHWC map, w HWIO; 'same' (stride 1 only here) or 'valid'."""
    k = w.shape[0]
    if padding == "same":
        x = np.pad(x, ((0, 0), ((k - 1) // 2, k // 2), ((k - 1) // 2, k // 2), (0, 0)))
    oh, ow = (x.shape[1] - k) // stride + 1, (x.shape[2] - k) // stride + 1
    return sum(x[:, i:i + stride * oh:stride, j:j + stride * ow:stride, :] @ w[i, j]
               for i in range(k) for j in range(k))


def pool(x, k, reduce):
    """k x k window, stride 2, VALID."""
    oh, ow = (x.shape[1] - k) // 2 + 1, (x.shape[2] - k) // 2 + 1
    taps = [x[:, i:i + 2 * oh:2, j:j + 2 * ow:2, :] for i in range(k) for j in range(k)]
    return reduce(np.stack(taps), axis=0)


def forward(W, x):
    """The descriptor [N, 128] of x, NHWC RGB 0-255."""
    relu = lambda v: np.maximum(v, 0)  # noqa: E731

    def layer(v, prefix, stride, padding, with_relu):
        out = conv(v, W[prefix + "/conv/filters"], stride, padding) + W[prefix + "/conv/bias"]
        out = out * W[prefix + "/scale/weights"] + W[prefix + "/scale/biases"]
        return relu(out) if with_relu else out

    def residual(v, prefix):
        out = layer(layer(v, prefix + "/conv1", 1, "same", True), prefix + "/conv2", 1, "same", False)
        return relu(out + v)

    def residual_down(v, prefix):
        out = layer(layer(v, prefix + "/conv1", 2, "valid", True), prefix + "/conv2", 1, "same", False)
        pooled = pool(v, 2, np.mean)
        if pooled.shape[1:3] != out.shape[1:3]:
            out = np.concatenate([out, np.zeros((out.shape[0], 1) + out.shape[2:])], axis=1)
            out = np.concatenate([out, np.zeros(out.shape[:2] + (1, out.shape[3]))], axis=2)
        if pooled.shape[3] != out.shape[3]:
            pooled = np.concatenate([pooled, np.zeros(pooled.shape)], axis=3)
        return relu(pooled + out)

    out = (x - np.array(MEAN_RGB)) / 255
    out = pool(layer(out, "conv32_down", 2, "valid", True), 3, np.max)
    for name in ("conv32_1", "conv32_2", "conv32_3"):
        out = residual(out, name)
    for width, blocks in ((64, 3), (128, 2), (256, 2)):
        out = residual_down(out, "conv%d_down" % width)
        for i in range(1, blocks + 1):
            out = residual(out, "conv%d_%d" % (width, i))
    out = residual_down(out, "conv256_down_out")
    return out.mean(axis=(1, 2)) @ W["fc"]


def main():
    files = ["face_recognition" + ext for ext in (".json", ".bin", ".onnx")]
    args, cv2, photo = command_line("Compare face_recognition.onnx with the network's layers in numpy.", files)
    paths = [os.path.join(args.model_dir, f) for f in files]
    side = min(photo.shape[:2])
    top, left = (photo.shape[0] - side) // 2, (photo.shape[1] - side) // 2
    square = cv2.resize(photo[top:top + side, left:left + side], (SIDE, SIDE), interpolation=cv2.INTER_AREA)
    x = square[:, :, ::-1].astype(np.float64)

    want = forward(manifest_weights(paths[0], paths[1]), x[None])[0]
    got = run_onnx(args.runner, paths[2], x.transpose(2, 0, 1).astype(np.float32), [("descriptor", 128)])
    got = got["descriptor"].reshape(-1)
    if got.size != want.size:
        print("FAIL recognition conversion: %d values, expected %d" % (got.size, want.size))
        return 1
    diff = float(np.abs(got - want).max())
    tol = 1e-3 + 1e-3 * float(np.abs(want).max())
    if not diff <= tol:
        print("FAIL recognition conversion: max |diff| %.2e > %.1e" % (diff, tol))
        return 1
    print("PASS recognition conversion: descriptor %.1e (values up to %.2f)" % (diff, float(np.abs(want).max())))
    return 0


if __name__ == "__main__":
    sys.exit(main())
