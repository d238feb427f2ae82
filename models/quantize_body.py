#!/usr/bin/python3
"""Quantize the single-person MoveNet ONNX network (Thunder, as written by
tfjs_body_to_onnx.py) to 8 bits, calibrated on real photos.

    quantize_body.py thunder MODEL_JSON WEIGHTS_BIN FLOAT_ONNX OUT_ONNX MEDIA_DIR

The quantization itself is quantize_movenet's (the networks share
MultiPose's MobileNetV2 + feature-pyramid design):
unsigned 8-bit activations at the inputs of Conv, Add and Resize, signed
8-bit per-channel weights, 32-bit biases; the last Conv of each head, the
Sigmoids and the pyramid's separable convolutions after each upsampling
(model_1/separable_conv2d*, model_1/re_lu*) stay float. Input, outputs and
their layout are FLOAT_ONNX's. On the labelled pose sets the 8-bit network
refines bodies to a mean OKS of 0.856 against the float one's 0.860, and
takes about 0.6 of its time.

Calibration: the activation ranges come from the original TensorFlow.js
graph evaluated in numpy (tfjs_body_reference.py), never from an inference
engine, on person-sized square crops of the photos in MEDIA_DIR (what
tests/fetch_media collects), each scaled to the model's input side as the
programs' crops are: every photo of quantize_movenet.PHOTOS whole (long side
to the input side, centred on black), and for each labelled dlib face (two
an image at most) a square six face-heights wide around the body below it.
"""

import os
import sys

import numpy as np
import onnx

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import quantize_movenet  # noqa: E402
import tfjs_body_reference  # noqa: E402
from tfjs_body_to_onnx import MODELS, BodyConverter, ConversionError  # noqa: E402
from tfjs_facedet_to_onnx import read_weights, save_atomically  # noqa: E402

SIDES = {"thunder": 256}


def square_crop(cv2, img, cx, cy, side_px, out_side):
    """The square of side_px image pixels centred at (cx, cy), black outside
    the image, scaled to out_side."""
    n = max(8, int(round(side_px)))
    x0, y0 = int(round(cx - n / 2)), int(round(cy - n / 2))
    cut = np.zeros((n, n, 3), np.uint8)
    h, w = img.shape[:2]
    ix0, iy0, ix1, iy1 = max(0, x0), max(0, y0), min(w, x0 + n), min(h, y0 + n)
    if ix1 > ix0 and iy1 > iy0:
        cut[iy0 - y0:iy1 - y0, ix0 - x0:ix1 - x0] = img[iy0:iy1, ix0:ix1]
    interp = cv2.INTER_AREA if n > out_side else cv2.INTER_LINEAR
    return cv2.resize(cut, (out_side, out_side), interpolation=interp)


def calibration_images(media, side):
    import cv2
    images = []
    for name in quantize_movenet.PHOTOS:
        img = cv2.imread(os.path.join(media, name), cv2.IMREAD_COLOR)
        if img is None:
            raise quantize_movenet.QuantizeError("cannot read " + os.path.join(media, name))
        h, w = img.shape[:2]
        images.append(square_crop(cv2, img, w / 2, h / 2, max(h, w), side))
    for path, boxes in quantize_movenet.labelled_faces(media):
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        if img is None:
            raise quantize_movenet.QuantizeError("cannot read " + path)
        for top, left, w, h in boxes[:2]:
            images.append(square_crop(cv2, img, left + w / 2, top + 2.5 * h, 6 * h, side))
    return images


def tensor_ranges(which, model_json, weights_bin, images):
    """ONNX tensor name -> (min, max) over the calibration images."""
    import json
    with open(model_json) as f:
        tfjs = json.load(f)
    start, heads, _, ref, _ = MODELS[which]
    conv = BodyConverter(tfjs, read_weights(tfjs, [weights_bin]), start, heads, ref)
    conv.convert()
    graph = tfjs_body_reference.BodyGraph(model_json, [weights_bin], dtype=np.float32)
    targets = [name for name in conv.names if name != start]
    ranges = {}
    for img in images:
        x = tfjs_body_reference.model_input(which, img).transpose(0, 2, 3, 1).astype(np.float32)
        quantize_movenet.widen_ranges(ranges, graph.run({start: x}, targets), conv.names)
    ranges["input"] = (-1.0, 1.0)
    return ranges


def main(argv):
    if len(argv) != 7 or argv[1] not in SIDES:
        print("usage: quantize_body.py {%s} MODEL_JSON WEIGHTS_BIN FLOAT_ONNX OUT_ONNX MEDIA_DIR" % ",".join(SIDES),
              file=sys.stderr)
        return 2
    which, model_json, weights_bin, float_onnx, out_onnx, media = argv[1:]
    try:
        images = calibration_images(media, SIDES[which])
        ranges = tensor_ranges(which, model_json, weights_bin, images)
        model = quantize_movenet.quantize(onnx.load(float_onnx), ranges)
    except (quantize_movenet.QuantizeError, ConversionError, OSError, KeyError, ValueError,
            onnx.checker.ValidationError) as e:
        print("quantize_body: %s" % e, file=sys.stderr)
        return 1
    model.producer_name = "quantize_body"
    save_atomically(model, out_onnx)
    print("quantize_body: wrote %s (%d calibration images)" % (out_onnx, len(images)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
