#!/usr/bin/python3
"""Writes HLG video frames for an SDR picture, as ITU-R BT.2100 defines them.

Reads WIDTH x HEIGHT rgb24 frames (BT.709 colours, an SDR display's gamma of
2.4) on stdin and writes the same pictures as 10-bit HLG on stdout, planar
Y'CbCr 4:4:4 at limited range with BT.2020's colours (FFmpeg's yuv444p10le).
SDR white becomes HDR's reference white, 203 cd/m2 (ITU-R BT.2408), on a
1000 cd/m2 display: display light goes back to scene light through the
inverse of BT.2100's OOTF, which scales a pixel's three channels alike by
its luminance, then through the OETF.

Usage: make_hlg.py WIDTH HEIGHT < frames.rgb > frames.yuv
"""
import sys

import numpy as np

REFERENCE_WHITE = 203.0
PEAK = 1000.0
GAMMA = 1.2
# BT.709's primaries to BT.2020's, in linear light (ITU-R BT.2087).
TO_BT2020 = np.array([[0.6274, 0.3293, 0.0433], [0.0691, 0.9195, 0.0114], [0.0164, 0.0880, 0.8956]])
KR, KB = 0.2627, 0.0593
KG = 1 - KR - KB


def oetf(e):
    a, c = 0.17883277, 0.55991073
    b = 1 - 4 * a
    return np.where(e <= 1 / 12, np.sqrt(3 * e), a * np.log(np.maximum(12 * e - b, 1e-12)) + c)


def hlg_frame(rgb):
    display = (rgb.astype(np.float64) / 255) ** 2.4 * REFERENCE_WHITE / PEAK  # of the display's peak
    display = display @ TO_BT2020.T
    luminance = display @ np.array([KR, KG, KB])
    scale = np.where(luminance > 0, np.maximum(luminance, 1e-12) ** ((1 - GAMMA) / GAMMA), 0)
    signal = oetf(np.clip(display * scale[..., None], 0, 1))
    r, g, b = signal[..., 0], signal[..., 1], signal[..., 2]
    y = KR * r + KG * g + KB * b
    cb = (b - y) / (2 * (1 - KB))
    cr = (r - y) / (2 * (1 - KR))
    planes = [64 + 876 * y, 512 + 896 * cb, 512 + 896 * cr]
    return np.stack([np.clip(np.rint(p), 0, 1023).astype('<u2') for p in planes])


def main():
    width, height = int(sys.argv[1]), int(sys.argv[2])
    size = width * height * 3
    frames = 0
    while True:
        data = sys.stdin.buffer.read(size)
        if not data:
            break
        if len(data) < size:
            sys.exit(f'make_hlg.py: a frame of {len(data)} bytes, not {size}')
        rgb = np.frombuffer(data, np.uint8).reshape(height, width, 3)
        sys.stdout.buffer.write(hlg_frame(rgb).tobytes())
        frames += 1
    if frames == 0:
        sys.exit('make_hlg.py: no frames on stdin')


if __name__ == '__main__':
    main()
