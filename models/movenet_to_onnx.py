#!/usr/bin/python3
"""Convert MoveNet MultiPose Lightning (TensorFlow.js graph model) to ONNX for
ONNX Runtime.

    movenet_to_onnx.py MODEL_JSON WEIGHTS_BIN OUT_ONNX
                       [--height 288 --width 512]
                       [--resize-mode half_pixel] [--symmetric-padding]

What the ONNX file contains
---------------------------
Only the network: the graph is cut right after its input normalisation
(node StatefulPartitionedCall/sub_1) and ends at the six heads. The graph's
own post-processing (max-pool peak search, TopKV2, GatherNd, ...) is left out
and is done by the caller.

Input  "input": float32, NCHW [N, 3, H, W], RGB, value = (v - 127.5) / 127.5
       for v in 0..255. N, H and W are symbolic: any batch, and any H and W
       that are multiples of 32, because the padding of every layer is the
       same for all such sizes (checked below) and the upsampling uses a
       fixed scale of 2, not a fixed output size. --height/--width give the
       size the conversion is checked at (288x512 by default).

       The caller scales the frame, pads it right/bottom with black to
       multiples of 32 and fills the planes R, G, B with (v - 127.5) / 127.5.

       (The original graph multiplies by the float16 value of 1/127.5,
       0.007843017578125, instead of 1/127.5: the two inputs differ by at most
       3e-5, which moves the heads by less than the float32 noise.)

Outputs, all float32 NCHW with h = H/4, w = W/4 (one cell = 4 input pixels):
  center      [N,  1, h, w]  person-centre score, after sigmoid
  kpt_heatmap [N, 17, h, w]  joint k score, after sigmoid (COCO joint order)
  kpt_regress [N, 34, h, w]  from a centre cell to joint k, in cells:
                             channel 2k = dy (rows), 2k+1 = dx (columns)
  kpt_offset  [N, 34, h, w]  sub-cell refinement of joint k at a heatmap cell:
                             channel 2k = dy, 2k+1 = dx
  box_scale   [N,  2, h, w]  box size at a centre cell, in cells:
                             channel 0 = height, 1 = width (clamp at 0)
  box_offset  [N,  2, h, w]  box-centre offset from the centre cell, in cells:
                             channel 0 = dy, 1 = dx

Op mapping: _FusedConv2D -> Conv (+ Relu, or Clip 0..6 for Relu6);
(Fused)DepthwiseConv2dNative -> Conv with group = channels; AddV2 -> Add;
ResizeBilinear -> Resize (linear, fixed scale 2, coordinate transformation
half_pixel as TensorFlow's half_pixel_centers); Sigmoid -> Sigmoid.
Float16 weights are widened to float32; HWIO kernels become OIHW.

TensorFlow SAME padding puts the odd extra pixel at the bottom/right. For a
3x3 stride-2 layer on an even input that is (top, left, bottom, right) =
(0, 0, 1, 1); with H, W multiples of 32 every stride-2 layer sees an even
size, so one set of pads serves all such inputs.

Clip takes its limits as inputs (opset 11); the written model passes
onnx.checker, with full shape inference, before it is saved.

Options that produce deliberately wrong models, for tests that must catch
them: --resize-mode asymmetric (or align_corners, pytorch_half_pixel) and
--symmetric-padding (pads 1 on every side of stride-2 layers, as PyTorch
ports often do).
"""

import argparse
import base64
import json
import os
import sys

import numpy as np
import onnx
from onnx import TensorProto, helper, numpy_helper

PREFIX = "StatefulPartitionedCall/"
CUT_AFTER = PREFIX + "sub_1"
# output name -> (graph node that produces it, whether the graph applies Sigmoid)
HEADS = [
    ("center", PREFIX + "center_0/conv2d_4/BiasAdd", True),
    ("kpt_heatmap", PREFIX + "kpt_heatmap_0/conv2d_7/BiasAdd", True),
    ("kpt_regress", PREFIX + "kpt_regress_0/conv2d_8/BiasAdd", False),
    ("kpt_offset", PREFIX + "kpt_offset_0/conv2d_9/BiasAdd", False),
    ("box_scale", PREFIX + "box_scale_0/conv2d_5/BiasAdd", False),
    ("box_offset", PREFIX + "box_offset_0/conv2d_6/BiasAdd", False),
]
HEAD_CHANNELS = {"center": 1, "kpt_heatmap": 17, "kpt_regress": 34,
                 "kpt_offset": 34, "box_scale": 2, "box_offset": 2}
OPSET = 11
RESIZE_MODES = ("half_pixel", "asymmetric", "align_corners", "pytorch_half_pixel")


class ConversionError(Exception):
    pass


def read_weights(model, bin_path):
    data = open(bin_path, "rb").read()
    out, pos = {}, 0
    for group in model["weightsManifest"]:
        for entry in group["weights"]:
            shape = [int(d) for d in entry["shape"]]
            n = int(np.prod(shape)) if shape else 1
            quant = entry.get("quantization")
            if quant:
                if quant.get("dtype") != "float16":
                    raise ConversionError("unsupported weight quantisation %r" % quant)
                arr = np.frombuffer(data, "<f2", n, pos).astype(np.float32)
                pos += 2 * n
            elif entry["dtype"] == "float32":
                arr = np.frombuffer(data, "<f4", n, pos)
                pos += 4 * n
            elif entry["dtype"] == "int32":
                arr = np.frombuffer(data, "<i4", n, pos)
                pos += 4 * n
            else:
                raise ConversionError("unsupported weight dtype " + entry["dtype"])
            out[entry["name"]] = arr.reshape(shape)
    if pos != len(data):
        raise ConversionError("%s: %d bytes, manifest describes %d" % (bin_path, len(data), pos))
    return out


def attr(node, key, default=None):
    a = node.get("attr", {}).get(key)
    if a is None:
        return default
    for kind in ("s", "i", "f", "b"):
        if kind in a:
            v = a[kind]
            return base64.b64decode(v).decode() if kind == "s" else (int(v) if kind == "i" else v)
    if "list" in a:
        lst = a["list"]
        if "s" in lst:
            return [base64.b64decode(v).decode() for v in lst["s"]]
        return [int(v) for v in lst.get("i", [])]
    return default


def tf_same_pads(size, kernel, stride):
    out = -(-size // stride)
    total = max((out - 1) * stride + kernel - size, 0)
    return total // 2, total - total // 2


class Converter:
    def __init__(self, model, weights, height, width, resize_mode, symmetric_padding):
        self.nodes = {n["name"]: n for n in model["modelTopology"]["node"]}
        self.w = weights
        self.height, self.width = height, width
        self.resize_mode = resize_mode
        self.symmetric_padding = symmetric_padding
        self.onnx_nodes, self.inits = [], []
        self.names = {}       # graph tensor name -> onnx tensor name
        self.size = {}        # graph tensor name -> (h, w) at the size checked
        self.pads_seen = set()

    def short(self, name):
        return name[len(PREFIX):] if name.startswith(PREFIX) else name

    def const(self, name):
        node = self.nodes[name.partition(":")[0]]
        if node["op"] != "Const":
            raise ConversionError("%s: expected a constant, found %s" % (name, node["op"]))
        return self.w[node["name"]]

    def add_init(self, name, arr):
        self.inits.append(numpy_helper.from_array(np.ascontiguousarray(arr), name))
        return name

    def pads_for(self, name, h, w, kh, kw, stride, padding):
        if padding == "VALID":
            return [0, 0, 0, 0]
        if padding != "SAME":
            raise ConversionError(name + ": padding " + padding)
        if stride > 1 and self.symmetric_padding:
            return [(kh - 1) // 2, (kw - 1) // 2, (kh - 1) // 2, (kw - 1) // 2]
        t, b = tf_same_pads(h, kh, stride)
        l, r = tf_same_pads(w, kw, stride)
        return [t, l, b, r]

    def convert_conv(self, node, depthwise):
        name = node["name"]
        if attr(node, "data_format", "NHWC") != "NHWC":
            raise ConversionError(name + ": data_format")
        if any(d != 1 for d in attr(node, "dilations", [1, 1, 1, 1])):
            raise ConversionError(name + ": dilation")
        strides = attr(node, "strides")
        if strides[1] != strides[2]:
            raise ConversionError(name + ": unequal strides")
        stride = strides[1]
        inputs = [i for i in node["input"] if not i.startswith("^")]
        x = inputs[0]
        k = self.const(inputs[1]).astype(np.float32)
        kh, kw = k.shape[0], k.shape[1]
        if depthwise:
            c, mult = k.shape[2], k.shape[3]
            # TF output channel c*mult + m == ONNX group c, member m.
            kernel = k.transpose(2, 3, 0, 1).reshape(c * mult, 1, kh, kw)
            group = c
        else:
            kernel = k.transpose(3, 2, 0, 1)
            group = 1
        fused = attr(node, "fused_ops", []) if node["op"].startswith(("_Fused", "Fused")) else []
        extra = inputs[2:]
        if len(extra) != (attr(node, "num_args", 0) if fused else 0):
            raise ConversionError(name + ": argument count")
        h, w = self.size[x]
        pads = self.pads_for(name, h, w, kh, kw, stride, attr(node, "padding"))
        if stride > 1:
            self.pads_seen.add((stride, kh, kw, tuple(pads)))
        self.size[name] = ((h + pads[0] + pads[2] - kh) // stride + 1,
                           (w + pads[1] + pads[3] - kw) // stride + 1)

        base = self.short(name)
        conv_in = [self.names[x], self.add_init(base + "/W", kernel)]
        act = None
        for op in fused:
            if op == "BiasAdd":
                conv_in.append(self.add_init(base + "/B", self.const(extra[0]).astype(np.float32)))
            elif op in ("Relu", "Relu6"):
                act = op
            else:
                raise ConversionError(name + ": fused op " + op)
        if fused and fused[0] != "BiasAdd":
            raise ConversionError(name + ": fused ops must start with BiasAdd")
        out = base if act is None else base + "/conv"
        self.onnx_nodes.append(helper.make_node(
            "Conv", conv_in, [out], name=out, kernel_shape=[kh, kw],
            strides=[stride, stride], pads=pads, group=group, dilations=[1, 1]))
        if act == "Relu":
            self.onnx_nodes.append(helper.make_node("Relu", [out], [base], name=base))
        elif act == "Relu6":
            self.onnx_nodes.append(helper.make_node("Clip", [out, self.relu6_min, self.relu6_max], [base], name=base))
        self.names[name] = base

    def convert_resize(self, node):
        name = node["name"]
        x, size_ref = [i for i in node["input"] if not i.startswith("^")]
        if attr(node, "align_corners", False) or not attr(node, "half_pixel_centers", False):
            raise ConversionError(name + ": only half_pixel_centers resizes are expected")
        # The output size is computed as Shape(x)[1:3] * const; keep only the factor.
        mul = self.nodes[size_ref.partition(":")[0]]
        if mul["op"] != "Mul":
            raise ConversionError(name + ": resize size is not Shape*const")
        a, b = mul["input"]
        slc, factor = (self.nodes[a], self.const(b)) if self.nodes[b]["op"] == "Const" else (self.nodes[b], self.const(a))
        if slc["op"] != "StridedSlice":
            raise ConversionError(name + ": resize size is not a slice of Shape")
        shape_node = self.nodes[slc["input"][0].partition(":")[0]]
        begin, end, step = (self.const(i) for i in slc["input"][1:4])
        if (shape_node["op"] != "Shape" or shape_node["input"][0] != x
                or list(begin) != [1] or list(end) != [3] or list(step) != [1]):
            raise ConversionError(name + ": resize size is not Shape(x)[1:3] * const")
        fy, fx = (int(v) for v in np.asarray(factor).reshape(-1))
        h, w = self.size[x]
        self.size[name] = (h * fy, w * fx)
        base = self.short(name)
        roi = self.add_init(base + "/roi", np.zeros((0,), np.float32))
        scales = self.add_init(base + "/scales", np.array([1, 1, fy, fx], np.float32))
        self.onnx_nodes.append(helper.make_node(
            "Resize", [self.names[x], roi, scales], [base], name=base, mode="linear",
            coordinate_transformation_mode=self.resize_mode))
        self.names[name] = base

    def convert_add(self, node):
        a, b = node["input"]
        if self.size[a] != self.size[b]:
            raise ConversionError(node["name"] + ": adding maps of sizes %s and %s"
                                  % (self.size[a], self.size[b]))
        base = self.short(node["name"])
        self.onnx_nodes.append(helper.make_node("Add", [self.names[a], self.names[b]], [base], name=base))
        self.size[node["name"]] = self.size[a]
        self.names[node["name"]] = base

    def needed_nodes(self):
        """Graph nodes between the cut and the heads, in evaluation order."""
        order, done = [], set()
        stack = [(h[1], False) for h in HEADS]
        while stack:
            name, expanded = stack.pop()
            if name in done or name == CUT_AFTER:
                continue
            node = self.nodes[name]
            if expanded:
                done.add(name)
                order.append(name)
                continue
            stack.append((name, True))
            if node["op"] == "Const":
                continue
            deps = [i.partition(":")[0] for i in node.get("input", []) if not i.startswith("^")]
            if node["op"] == "ResizeBilinear":
                deps = deps[:1]  # the size input is folded into a fixed scale
            for d in deps:
                if d == "input":
                    raise ConversionError(name + " reads the raw input, bypassing the normalisation")
                stack.append((d, False))
        return order

    def convert(self):
        if CUT_AFTER not in self.nodes:
            raise ConversionError("graph has no node " + CUT_AFTER)
        self.names[CUT_AFTER] = "input"
        self.size[CUT_AFTER] = (self.height, self.width)
        self.relu6_min = self.add_init("relu6/min", np.array(0.0, np.float32))
        self.relu6_max = self.add_init("relu6/max", np.array(6.0, np.float32))
        for name in self.needed_nodes():
            node = self.nodes[name]
            op = node["op"]
            if op == "Const":
                continue
            if op in ("_FusedConv2D", "Conv2D"):
                self.convert_conv(node, depthwise=False)
            elif op in ("FusedDepthwiseConv2dNative", "DepthwiseConv2dNative"):
                self.convert_conv(node, depthwise=True)
            elif op == "ResizeBilinear":
                self.convert_resize(node)
            elif op in ("AddV2", "Add"):
                self.convert_add(node)
            else:
                raise ConversionError("op %s (%s) is not supported between the cut and the heads" % (op, name))

        outputs = []
        for out_name, src, sigmoid in HEADS:
            t = self.names[src]
            if sigmoid:
                self.onnx_nodes.append(helper.make_node("Sigmoid", [t], [out_name], name=out_name))
            else:
                # Name the head's last Conv after the output (so the output is that node's own tensor).
                producer = [n for n in self.onnx_nodes if t in n.output]
                users = [n for n in self.onnx_nodes if t in n.input]
                if len(producer) != 1 or users:
                    raise ConversionError(out_name + ": head tensor is not a plain terminal output")
                producer[0].output[0] = out_name
                producer[0].name = out_name
            h, w = self.size[src]
            if (h * 4, w * 4) != (self.height, self.width):
                raise ConversionError("%s comes out %dx%d for a %dx%d input" % (out_name, h, w, self.height, self.width))
            outputs.append(helper.make_tensor_value_info(out_name, TensorProto.FLOAT,
                                                         ["N", HEAD_CHANNELS[out_name], "h", "w"]))

        graph = helper.make_graph(
            self.onnx_nodes, "movenet_multipose_lightning",
            [helper.make_tensor_value_info("input", TensorProto.FLOAT, ["N", 3, "H", "W"])],
            outputs, initializer=self.inits)
        model = helper.make_model(graph, producer_name="movenet_to_onnx",
                                  opset_imports=[helper.make_opsetid("", OPSET)])
        model.ir_version = 6
        model.doc_string = ("MoveNet MultiPose Lightning heads. Input: NCHW RGB (v-127.5)/127.5, "
                            "H and W multiples of 32. Outputs at 1/4 resolution.")
        onnx.checker.check_model(model, full_check=True)
        return model


def save_atomically(model, path):
    """Writes the model under a temporary name beside `path`, then renames it
    into place: an interrupted run never leaves a partial file there."""
    tmp = os.path.join(os.path.dirname(os.path.abspath(path)), ".%s.tmp.%d" % (os.path.basename(path), os.getpid()))
    try:
        onnx.save(model, tmp)
        os.replace(tmp, path)
    finally:
        if os.path.exists(tmp):
            os.unlink(tmp)


def pads_signature(model_json, weights, height, width):
    c = Converter(model_json, weights, height, width, "half_pixel", False)
    c.convert()
    return c.pads_seen


def main(argv=None):
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("model_json")
    ap.add_argument("weights_bin")
    ap.add_argument("out_onnx")
    ap.add_argument("--height", type=int, default=288, help="input height the conversion is checked at (multiple of 32)")
    ap.add_argument("--width", type=int, default=512, help="input width the conversion is checked at (multiple of 32)")
    ap.add_argument("--resize-mode", choices=RESIZE_MODES, default="half_pixel",
                    help="Resize coordinate transformation (half_pixel matches the original)")
    ap.add_argument("--symmetric-padding", action="store_true",
                    help="WRONG on purpose: pad stride-2 layers on every side (for tests)")
    args = ap.parse_args(argv)
    if args.height % 32 or args.width % 32 or args.height <= 0 or args.width <= 0:
        ap.error("--height and --width must be positive multiples of 32")

    try:
        with open(args.model_json) as f:
            model_json = json.load(f)
        weights = read_weights(model_json, args.weights_bin)
        conv = Converter(model_json, weights, args.height, args.width,
                         args.resize_mode, args.symmetric_padding)
        model = conv.convert()
        if not args.symmetric_padding:
            # Padding must not depend on the input size among multiples of 32,
            # or one file could not serve every size.
            ref = conv.pads_seen
            for h, w in ((32, 32), (160, 256), (288, 512), (480, 480), (1088, 1920), (96, 2048)):
                if pads_signature(model_json, weights, h, w) != ref:
                    raise ConversionError("stride-2 padding differs at input %dx%d" % (h, w))
    except (ConversionError, KeyError, OSError, ValueError, onnx.checker.ValidationError) as e:
        print("movenet_to_onnx: %s" % e, file=sys.stderr)
        return 1

    save_atomically(model, args.out_onnx)
    print("movenet_to_onnx: wrote %s (%d nodes, input Nx3xHxW checked at %dx%d, resize %s%s)"
          % (args.out_onnx, len(model.graph.node), args.height, args.width, args.resize_mode,
             ", symmetric padding" if args.symmetric_padding else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main())
