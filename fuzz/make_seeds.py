#!/usr/bin/env python3
"""Writes the seeds of fuzz_refine, fuzz_pipeline and fuzz_c_api into
fuzz/seeds/<target>/: small scenes (photos, text, an album page, noise,
stripes) in the analysis input of fuzz_input.h behind each target's control
block.  The inputs of faults found by fuzzing are kept beside them by hand.

    python3 fuzz/make_seeds.py
"""
import os
import struct

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), 'seeds')


def dcode(v):  # the u16 / 100 form of DoubleCode
    return bytes([0xC0]) + struct.pack('<H', int(round(v * 100)))


def icode(v):  # the u16 form of IntCode
    return bytes([0xC0]) + struct.pack('<H', v)


def analysis(W, H, dpi, ops, layout=0, pad=0, minphoto=20, flags=0x0F):
    b = bytes([0]) + struct.pack('<HH', W - 1, H - 1) + bytes([layout, pad, 0x11, 0])
    for v in [0.3, 0.0, 0.5, 1.0, 8.0, 8.0, 8.0, 8.0, 0.04]:
        b += dcode(v)
    for v in [dpi, minphoto, minphoto, 30, 60, 0, 5, 50, 200]:
        b += icode(v)
    b += bytes([0, 0, 0, 0, flags, 1, 0x05])
    for o in ops:
        b += bytes(o)
    return b


# Coordinates are in 1/256 of the image side (fuzz_input.h's scene ops).
SCENES = {
    'photos': (64, 56, 30, [[2, 20, 30, 90, 80, 200, 40, 90, 140], [2, 140, 120, 80, 90, 20, 150, 60, 100],
                            [3, 10, 200, 200, 40, 30, 0, 0, 130]]),
    'bordered': (64, 64, 25, [[0, 20, 20, 110, 110, 250, 250, 250, 0], [2, 30, 30, 90, 90, 200, 40, 90, 128],
                              [0, 150, 140, 90, 100, 252, 252, 252, 0], [2, 160, 150, 70, 80, 60, 150, 220, 140]]),
    'text': (64, 48, 40, [[3, 20, 20, 220, 200, 20, 0, 0, 0x93]]),
    'album': (64, 64, 20, [[0, 0, 0, 255, 255, 120, 60, 40, 0], [2, 20, 20, 100, 90, 230, 200, 60, 120],
                           [2, 140, 30, 90, 100, 40, 200, 230, 140], [2, 40, 150, 110, 90, 200, 100, 230, 128]]),
    'noise': (48, 48, 50, [[4, 0, 0, 255, 255, 0, 0, 0, 9]]),
    'stripes': (64, 64, 30, [[0, 0, 0, 255, 255, 90, 90, 90, 0]] +
                [[0, 0, 8 * i, 255, 3, 250, 250, 250, 0] for i in range(32)]),
}


def refine_ctl(mode, forge=0, dpi=None, mn=None, mx=None, fit=1):
    c = bytes([mode, forge])
    c += icode(dpi) if dpi else bytes([0])
    c += (dcode(mn) if mn is not None else bytes([0])) + (dcode(mx) if mx is not None else bytes([0]))
    return c + bytes([fit]) + bytes([0] * 5) + bytes([0, 0])


def override(kind, a, b, raw=b''):
    return bytes([kind, a, b]) + (bytes([len(raw)]) + raw if kind % 6 in (4, 5) else b'')


def write(target, name, data):
    d = os.path.join(ROOT, target)
    os.makedirs(d, exist_ok=True)
    with open(os.path.join(d, name), 'wb') as f:
        f.write(data)


def main():
    for name, (W, H, dpi, ops) in SCENES.items():
        a = analysis(W, H, dpi, ops)
        # refinement and album: plain, other resolutions, album with tiny and
        # huge print sizes, forged and stale records, each call twice
        for tag, ctl in [('plain', refine_ctl(0)), ('dpi1', refine_ctl(1, dpi=1)),
                         ('dpi9600', refine_ctl(1, dpi=9600)), ('album', refine_ctl(0x60)),
                         ('album_tiny', refine_ctl(0x61, 0x20, 5, 0.01, 0.02)),
                         ('album_huge', refine_ctl(0xE0, 0x20, None, 300.0, 600.0, 0xFF)),
                         ('stale', refine_ctl(0x4C, 0x05)), ('forged', refine_ctl(0x14, 0x02)),
                         ('twice', refine_ctl(0xF0, 0x10))]:
            write('refine', '%s_%s' % (name, tag), ctl + a)
        # C interface: no callback, cancelled at each stage, cancelled on a
        # finished handle, compared with the C++ analyzer
        for tag, ctl in [('plain', [0xFF, 0xFF, 0x04]), ('cancel0', [0, 0xFF, 0x07]),
                         ('cancel3', [3, 0xFF, 0x03]), ('cancel_finished', [7, 0xFF, 0x07]),
                         ('second_cancelled', [0xFF, 5, 0x07]), ('callback_removed', [2, 0, 0x27]),
                         ('band_out_of_range', [1, 1, 0x0B]), ('callback_throws', [2, 6, 0x47])]:
            write('c_api', '%s_%s' % (name, tag), bytes(ctl) + a)
        # pipeline: defaults, album on, exact only, trace with and without
        # images, overrides at the ends of their ranges, malformed ones
        for tag, ctl in [('defaults', bytes([0x41, 0x07, 0])),
                         ('album_on', bytes([0x45, 0x24, 0])),
                         ('exact', bytes([0x48, 0x03, 0])),
                         ('trace', bytes([0x51, 0x34, 0])),
                         ('ends', bytes([0x41, 0x24, 4]) + override(0, 3, 0) + override(0, 17, 1) +
                          override(1, 40, 6) + override(0, 60, 7)),
                         ('malformed', bytes([0x41, 0x04, 4]) + override(2, 5, 0) + override(3, 9, 4) +
                          override(5, 0, 0, b'album.gap_mm') + override(4, 12, 0, b'1e3x')),
                         ('null', bytes([0x41, 0xC4, 1]) + override(0, 1, 2))]:
            write('pipeline', '%s_%s' % (name, tag), ctl + a)


if __name__ == '__main__':
    main()
