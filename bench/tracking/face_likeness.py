#!/usr/bin/python3
"""How well face-api's 128-d face descriptors (face_recognition.onnx, built
by models/faceapi_recognition_to_onnx.py) tell people apart at the face
sizes `track` sees, measured on the 43 hand-drawn face boxes of Debian's
dlib example photos (different people).

    face_likeness.py MODEL_DIR MEDIA_DIR --runner NETWORK_OUTPUTS

A face is cut much as face-api cuts a detection: the box made square about
its centre (black beyond the photo; face-api first clips the box to the
photo) and scaled to the network's 150x150. To see
it at a smaller size, the square is first shrunk to that size (area
averaging) and then scaled up. Descriptors are compared by Euclidean
distance; face-api calls two faces one person at 0.6 or less.

For each size it prints the distances between different people (every pair
of the 43) and between a face and the same face cut again: the box moved
by 5 % of its width across, 5 % down, 10 % both ways, 1.15 times larger,
and mirrored. These are the same photo, not the same person seen again:
they bound from below how far apart one person's sightings are.

NETWORK_OUTPUTS is the tests/models/network_outputs tool (the programs'
inference engine). Exit status 0 after the table; 2 on a setup problem.
"""

import argparse
import itertools
import os
import re
import sys

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "models"))
from check_tfjs_conversions import run_onnx  # noqa: E402

SIDE = 150
SAME_PERSON = 0.6  # face-api's threshold
SIZES = (None, 48, 32, 24)  # None: as photographed (37-109 px)
VARIANTS = (("moved 5% across", dict(dx=0.05)), ("moved 5% down", dict(dy=0.05)),
            ("moved 10% both", dict(dx=0.1, dy=0.1)), ("1.15 larger", dict(grow=1.15)),
            ("mirrored", dict(mirror=True)))


def setup_error(message):
    print("face_likeness: " + message, file=sys.stderr)
    sys.exit(2)


def labelled_faces(cv2, media):
    """(photo, (left, top, width, height)) for every box of dlib's sets."""
    folder = os.path.join(media, "dlib_faces")
    faces = []
    for xml in ("training.xml", "testing.xml"):
        with open(os.path.join(folder, xml), encoding="latin-1") as f:
            text = f.read()
        for image in re.finditer(r"<image file='([^']+)'[^>]*>(.*?)</image>", text, re.S):
            photo = cv2.imread(os.path.join(folder, image.group(1)), cv2.IMREAD_COLOR)
            if photo is None:
                setup_error("cannot read " + image.group(1))
            for box in re.finditer(r"top='(-?\d+)' left='(-?\d+)' width='(\d+)' height='(\d+)'", image.group(2)):
                top, left, width, height = map(int, box.groups())
                faces.append((photo, (left, top, width, height)))
    return faces


def cut(cv2, photo, box, size=None, dx=0.0, dy=0.0, grow=1.0, mirror=False):
    """The network's input [3, 150, 150], RGB 0-255."""
    left, top, width, height = box
    side = int(round(max(width, height) * grow))
    x0 = int(round(left + width * (0.5 + dx) - side / 2))
    y0 = int(round(top + height * (0.5 + dy) - side / 2))
    framed = cv2.copyMakeBorder(photo, side, side, side, side, cv2.BORDER_CONSTANT, value=0)
    square = framed[y0 + side:y0 + 2 * side, x0 + side:x0 + 2 * side]
    if size:
        square = cv2.resize(square, (size, size), interpolation=cv2.INTER_AREA)
    square = cv2.resize(square, (SIDE, SIDE), interpolation=cv2.INTER_LINEAR)
    if mirror:
        square = square[:, ::-1]
    return square[:, :, ::-1].transpose(2, 0, 1).astype(np.float32)


def main():
    ap = argparse.ArgumentParser(description="Distances of face-api's face descriptors on dlib's labelled faces.")
    ap.add_argument("model_dir")
    ap.add_argument("media_dir")
    ap.add_argument("--runner", required=True, help="the network_outputs tool")
    args = ap.parse_args()
    try:
        import cv2
    except ImportError:
        setup_error("python cv2 missing (apt-get install python3-opencv; run with /usr/bin/python3)")
    model = os.path.join(args.model_dir, "face_recognition.onnx")
    for p in (model, args.runner):
        if not os.path.isfile(p):
            setup_error("missing " + p)
    faces = labelled_faces(cv2, args.media_dir)

    def descriptors(**kw):
        batch = np.stack([cut(cv2, photo, box, **kw) for photo, box in faces])
        return run_onnx(args.runner, model, batch, [("descriptor", 128)])["descriptor"].reshape(len(faces), 128)

    print("%d faces, %d pairs of different people; distances, face-api's 'same person' at <= %.1f"
          % (len(faces), len(faces) * (len(faces) - 1) // 2, SAME_PERSON))
    print("%-10s %-36s %s" % ("face size", "different people: min / 1% / median", "share <= 0.6"))
    table = []
    for size in SIZES:
        base = descriptors(size=size)
        apart = np.array([np.linalg.norm(base[a] - base[b]) for a, b in itertools.combinations(range(len(faces)), 2)])
        label = "%d px" % size if size else "as taken"
        print("%-10s %-36s %.3f" % (label, "%.2f / %.2f / %.2f" % (apart.min(), np.percentile(apart, 1),
                                                                    np.median(apart)), np.mean(apart <= SAME_PERSON)))
        for name, kw in VARIANTS:
            same = np.linalg.norm(descriptors(size=size, **kw) - base, axis=1)
            table.append((label, name, np.median(same), same.max(), np.mean(same > SAME_PERSON)))
    print("\n%-10s %-16s %s" % ("face size", "same face", "median / max, share > 0.6"))
    for label, name, median, worst, share in table:
        print("%-10s %-16s %.2f / %.2f, %.3f" % (label, name, median, worst, share))
    return 0


if __name__ == "__main__":
    sys.exit(main())
