#!/usr/bin/python3
"""Small numpy interpreter for TensorFlow.js graph models, used by the tests.

It evaluates the ORIGINAL graph (model.json + weights .bin) node by node, in
NHWC as TensorFlow does, so that the ONNX file written by movenet_to_onnx.py
can be checked against something that shares none of its code. Only the ops
found between MoveNet MultiPose's int32 input and its six heads are
implemented; any other op raises NotImplementedError.

Arithmetic is done in float64 by default so that the reference itself adds
no float32 rounding noise to the comparison.

Library use:
    g = TfjsGraph("movenet_multipose.json", ["movenet_multipose.bin"])
    heads = movenet_heads(g, rgb_uint8_hwc)   # dict name -> NHWC float array

Command line (prints head shapes and value ranges):
    tfjs_reference.py MODEL_JSON WEIGHTS_BIN IMAGE [LONG_SIDE]
"""

import base64
import json
import math
import os
import sys

import numpy as np

# The six heads of MoveNet MultiPose, by the graph node that produces them.
# center and kpt_heatmap are taken after the graph's own Sigmoid.
MOVENET_HEADS = {
    "center": "StatefulPartitionedCall/Sigmoid",
    "kpt_heatmap": "StatefulPartitionedCall/Sigmoid_1",
    "kpt_regress": "StatefulPartitionedCall/kpt_regress_0/conv2d_8/BiasAdd",
    "kpt_offset": "StatefulPartitionedCall/kpt_offset_0/conv2d_9/BiasAdd",
    "box_scale": "StatefulPartitionedCall/box_scale_0/conv2d_5/BiasAdd",
    "box_offset": "StatefulPartitionedCall/box_offset_0/conv2d_6/BiasAdd",
}
HEAD_ORDER = ["center", "kpt_heatmap", "kpt_regress", "kpt_offset", "box_scale", "box_offset"]

_NP_DTYPES = {"float32": np.float32, "int32": np.int32, "bool": np.bool_}


def load_weights(model, bin_paths):
    """Decode the weights manifest into a dict name -> numpy array."""
    blob = b"".join(open(p, "rb").read() for p in bin_paths)
    weights, off = {}, 0
    for group in model["weightsManifest"]:
        for w in group["weights"]:
            shape = [int(d) for d in w["shape"]]
            count = int(np.prod(shape)) if shape else 1
            quant = w.get("quantization")
            if quant is None:
                dt = np.dtype(_NP_DTYPES[w["dtype"]])
                arr = np.frombuffer(blob, dt, count, off)
                off += count * dt.itemsize
            elif quant["dtype"] == "float16":
                arr = np.frombuffer(blob, np.float16, count, off).astype(np.float32)
                off += count * 2
            elif quant["dtype"] in ("uint8", "uint16"):
                dt = np.dtype(quant["dtype"])
                q = np.frombuffer(blob, dt, count, off)
                off += count * dt.itemsize
                arr = (q.astype(np.float64) * quant["scale"] + quant["min"]).astype(np.float32)
            else:
                raise NotImplementedError("weight quantisation %r" % quant)
            weights[w["name"]] = arr.reshape(shape)
    if off != len(blob):
        raise ValueError("weights: manifest describes %d bytes, files hold %d" % (off, len(blob)))
    return weights


def _attr(node, key, default=None):
    a = node.get("attr", {}).get(key)
    if a is None:
        return default
    if "s" in a:
        return base64.b64decode(a["s"]).decode()
    if "i" in a:
        return int(a["i"])
    if "f" in a:
        return float(a["f"])
    if "b" in a:
        return bool(a["b"])
    if "list" in a:
        lst = a["list"]
        if "i" in lst:
            return [int(v) for v in lst["i"]]
        if "s" in lst:
            return [base64.b64decode(v).decode() for v in lst["s"]]
        if "f" in lst:
            return [float(v) for v in lst["f"]]
        return []
    if "type" in a:
        return a["type"]
    return default


def _same_pads(size, k, s):
    """TensorFlow SAME padding (before, after) for one spatial axis."""
    out = -(-size // s)
    total = max((out - 1) * s + k - size, 0)
    return total // 2, total - total // 2


def _pad_input(x, kh, kw, sh, sw, padding):
    if padding == "VALID":
        return x
    if padding != "SAME":
        raise NotImplementedError("padding " + padding)
    pt, pb = _same_pads(x.shape[1], kh, sh)
    pl, pr = _same_pads(x.shape[2], kw, sw)
    return np.pad(x, ((0, 0), (pt, pb), (pl, pr), (0, 0)))


def _window(xp, dy, dx, oh, ow, sh, sw):
    return xp[:, dy:dy + (oh - 1) * sh + 1:sh, dx:dx + (ow - 1) * sw + 1:sw, :]


def conv2d(x, w, strides, padding):
    """x NHWC, w HWIO (TensorFlow layout)."""
    kh, kw, _, cout = w.shape
    sh, sw = strides
    xp = _pad_input(x, kh, kw, sh, sw, padding)
    oh = (xp.shape[1] - kh) // sh + 1
    ow = (xp.shape[2] - kw) // sw + 1
    out = np.zeros((x.shape[0], oh, ow, cout), x.dtype)
    for dy in range(kh):
        for dx in range(kw):
            out += _window(xp, dy, dx, oh, ow, sh, sw) @ w[dy, dx]
    return out


def depthwise_conv2d(x, w, strides, padding):
    """x NHWC, w [kh, kw, C, multiplier]; output channel c*multiplier + m."""
    kh, kw, c, mult = w.shape
    sh, sw = strides
    xp = _pad_input(x, kh, kw, sh, sw, padding)
    oh = (xp.shape[1] - kh) // sh + 1
    ow = (xp.shape[2] - kw) // sw + 1
    out = np.zeros((x.shape[0], oh, ow, c, mult), x.dtype)
    for dy in range(kh):
        for dx in range(kw):
            out += _window(xp, dy, dx, oh, ow, sh, sw)[..., None] * w[dy, dx]
    return out.reshape(x.shape[0], oh, ow, c * mult)


def resize_bilinear(x, size, align_corners, half_pixel_centers):
    """TensorFlow's ResizeBilinear (resize_bilinear_op.cc), NHWC."""
    n, ih, iw, c = x.shape
    oh, ow = int(size[0]), int(size[1])

    def weights(in_size, out_size):
        if align_corners and out_size > 1:
            scale = (in_size - 1) / (out_size - 1)
        else:
            scale = in_size / out_size
        pos = np.arange(out_size, dtype=np.float64)
        src = (pos + 0.5) * scale - 0.5 if half_pixel_centers else pos * scale
        lo_f = np.floor(src)
        lo = np.maximum(lo_f, 0).astype(np.int64)
        hi = np.minimum(np.ceil(src), in_size - 1).astype(np.int64)
        return lo, hi, (src - lo_f).astype(x.dtype)

    ylo, yhi, ly = weights(ih, oh)
    xlo, xhi, lx = weights(iw, ow)
    top = x[:, ylo]
    bot = x[:, yhi]
    ly = ly[None, :, None, None]
    lx = lx[None, None, :, None]
    tl, tr = top[:, :, xlo], top[:, :, xhi]
    bl, br = bot[:, :, xlo], bot[:, :, xhi]
    t = tl + (tr - tl) * lx
    b = bl + (br - bl) * lx
    return t + (b - t) * ly


def strided_slice(x, begin, end, strides, node):
    begin_mask = _attr(node, "begin_mask", 0)
    end_mask = _attr(node, "end_mask", 0)
    shrink = _attr(node, "shrink_axis_mask", 0)
    if _attr(node, "ellipsis_mask", 0) or _attr(node, "new_axis_mask", 0):
        raise NotImplementedError("StridedSlice with ellipsis/new axis masks")
    idx = []
    for i in range(len(begin)):
        if shrink & (1 << i):
            idx.append(int(begin[i]))
            continue
        b = None if begin_mask & (1 << i) else int(begin[i])
        e = None if end_mask & (1 << i) else int(end[i])
        idx.append(slice(b, e, int(strides[i])))
    return np.asarray(x[tuple(idx)])


def _apply_fused(y, node, extra):
    ops = _attr(node, "fused_ops", [])
    if _attr(node, "num_args", 0) != len(extra):
        raise NotImplementedError("fused op argument count")
    for op in ops:
        if op == "BiasAdd":
            y = y + extra[0]
        elif op == "Relu":
            y = np.maximum(y, 0)
        elif op == "Relu6":
            y = np.clip(y, 0, 6)
        else:
            raise NotImplementedError("fused op " + op)
    return y


class TfjsGraph:
    def __init__(self, model_json, bin_paths=None, dtype=np.float64):
        with open(model_json) as f:
            self.model = json.load(f)
        if bin_paths is None:
            base = os.path.dirname(os.path.abspath(model_json))
            bin_paths = [os.path.join(base, p)
                         for g in self.model["weightsManifest"] for p in g["paths"]]
        self.weights = load_weights(self.model, bin_paths)
        self.nodes = {n["name"]: n for n in self.model["modelTopology"]["node"]}
        self.dtype = dtype

    def _const(self, node):
        w = self.weights[node["name"]]
        return w.astype(self.dtype) if w.dtype.kind == "f" else w

    def run(self, feeds, targets):
        """Evaluate the nodes named in targets. feeds maps node name -> array: a
        placeholder, or any other node whose value is to be imposed."""
        cache = {}

        def value(ref):
            name, _, port = ref.partition(":")
            if name not in cache:
                cache[name] = evaluate(name)
            return cache[name][int(port) if port else 0]

        def evaluate(name):
            node = self.nodes[name]
            op = node["op"]
            if name in feeds:
                return [np.asarray(feeds[name])]
            if op == "Placeholder":
                raise KeyError("placeholder %s is not fed" % name)
            if op == "Const":
                return [self._const(node)]
            args = [value(i) for i in node.get("input", []) if not i.startswith("^")]
            out = self._eval_op(node, op, args)
            # Ops with several outputs (Unpack, TopKV2) give tuples; "name:i" picks output i.
            return list(out) if isinstance(out, tuple) else [out]

        # Iterative post-order walk so deep graphs do not hit the recursion limit.
        order, seen, stack = [], set(), [t.partition(":")[0] for t in targets]
        while stack:
            name = stack[-1]
            if name in seen:
                stack.pop()
                continue
            deps = [] if name in feeds else [
                i.lstrip("^").partition(":")[0] for i in self.nodes[name].get("input", [])]
            pending = [d for d in deps if d not in seen]
            if pending:
                stack.extend(pending)
            else:
                seen.add(name)
                order.append(name)
                stack.pop()
        for name in order:
            if name not in cache:
                cache[name] = evaluate(name)
        return {t: value(t) for t in targets}

    def _eval_op(self, node, op, a):
        fdt = self.dtype
        if op == "Cast":
            dst = _attr(node, "DstT")
            if dst == "DT_FLOAT":
                return a[0].astype(fdt)
            if dst == "DT_INT32":
                return a[0].astype(np.int32)
            raise NotImplementedError("Cast to " + str(dst))
        if op in ("Sub",):
            return a[0] - a[1]
        if op == "Mul":
            return a[0] * a[1]
        if op in ("AddV2", "Add"):
            return a[0] + a[1]
        if op == "Sigmoid":
            return 1.0 / (1.0 + np.exp(-a[0]))
        if op == "Shape":
            return np.array(a[0].shape, np.int32)
        if op == "StridedSlice":
            return strided_slice(a[0], a[1], a[2], a[3], node)
        if op in ("_FusedConv2D", "Conv2D"):
            self._check_conv(node)
            s = _attr(node, "strides")
            y = conv2d(a[0], a[1], (s[1], s[2]), _attr(node, "padding"))
            return _apply_fused(y, node, a[2:]) if op == "_FusedConv2D" else y
        if op in ("FusedDepthwiseConv2dNative", "DepthwiseConv2dNative"):
            self._check_conv(node)
            s = _attr(node, "strides")
            y = depthwise_conv2d(a[0], a[1], (s[1], s[2]), _attr(node, "padding"))
            return _apply_fused(y, node, a[2:]) if op.startswith("Fused") else y
        if op == "ResizeBilinear":
            return resize_bilinear(a[0], a[1], _attr(node, "align_corners", False),
                                   _attr(node, "half_pixel_centers", False))
        if op == "Squeeze":
            dims = _attr(node, "squeeze_dims", [])
            return np.squeeze(a[0], axis=tuple(dims) if dims else None)
        raise NotImplementedError("op " + op + " (" + node["name"] + ")")

    @staticmethod
    def _check_conv(node):
        if _attr(node, "data_format", "NHWC") != "NHWC":
            raise NotImplementedError("data_format")
        if any(d != 1 for d in _attr(node, "dilations", [1, 1, 1, 1])):
            raise NotImplementedError("dilated convolution")


def movenet_heads(graph, rgb):
    """Run MoveNet MultiPose on an RGB uint8 HxWx3 image (H, W multiples of 32
    are what the model is meant for). Returns the six heads, NHWC."""
    x = np.asarray(rgb).astype(np.int32)[None]
    out = graph.run({"input": x}, [MOVENET_HEADS[k] for k in HEAD_ORDER])
    return {k: out[MOVENET_HEADS[k]] for k in HEAD_ORDER}


def main(argv):
    if len(argv) not in (4, 5):
        print("usage: tfjs_reference.py MODEL_JSON WEIGHTS_BIN IMAGE [LONG_SIDE]", file=sys.stderr)
        return 2
    import cv2  # only for the command-line demo

    img = cv2.imread(argv[3], cv2.IMREAD_COLOR)
    if img is None:
        print("cannot read " + argv[3], file=sys.stderr)
        return 1
    side = int(argv[4]) if len(argv) == 5 else 256
    scale = side / max(img.shape[:2])
    w, h = round(img.shape[1] * scale), round(img.shape[0] * scale)
    img = cv2.resize(img, (w, h), interpolation=cv2.INTER_AREA)
    ph, pw = math.ceil(h / 32) * 32, math.ceil(w / 32) * 32
    img = cv2.copyMakeBorder(img, 0, ph - h, 0, pw - w, cv2.BORDER_CONSTANT, value=0)
    heads = movenet_heads(TfjsGraph(argv[1], [argv[2]]), img[:, :, ::-1])
    for k in HEAD_ORDER:
        v = heads[k]
        print("%-12s %-18s min %+.4f max %+.4f" % (k, v.shape, v.min(), v.max()))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
