#!/usr/bin/env python3
"""Writes the inputs of the memory-limit sweep into a folder: image.mha (float, smooth blobs),
seeds.mha (a label map on the image's grid: object seeds 1 inside the bright blob, background
seeds 2 in the corners) and big-seeds.mha (a larger label map of eight labelled balls, whose
meshes take a good part of the memory of a run).
Usage: make_sweep_inputs.py FOLDER"""
import array
import math
import os
import sys


def write_mha(path, size, element_type, data):
    w, h, d = size
    with open(path, 'wb') as f:
        f.write(('ObjectType = Image\nNDims = 3\nDimSize = %d %d %d\nElementSpacing = 1 1 1\n'
                 'Offset = 0 0 0\nElementType = %s\nElementDataFile = LOCAL\n' % (w, h, d, element_type)).encode())
        f.write(data)


def balls_volume(n, balls):
    """A cube of side n with each ball (cx, cy, cz, r, label) filled with its label."""
    volume = bytearray(n * n * n)
    for cx, cy, cz, r, label in balls:
        for z in range(max(0, cz - r), min(n, cz + r + 1)):
            for y in range(max(0, cy - r), min(n, cy + r + 1)):
                q = r * r - (z - cz) ** 2 - (y - cy) ** 2
                if q < 0:
                    continue
                half = int(math.isqrt(q))
                x0, x1 = max(0, cx - half), min(n, cx + half + 1)
                start = (z * n + y) * n
                volume[start + x0:start + x1] = bytes([label]) * (x1 - x0)
    return bytes(volume)


def main():
    folder = sys.argv[1]
    os.makedirs(folder, exist_ok=True)
    n = 96
    values = array.array('f')
    for z in range(n):
        for y in range(n):
            r2 = (y - 48) ** 2 + (z - 48) ** 2
            values.extend(100.0 * math.exp(-((x - 48) ** 2 + r2) / 400.0) + 0.5 * ((x * 7 + y * 3 + z) % 5)
                          for x in range(n))
    write_mha(os.path.join(folder, 'image.mha'), (n, n, n), 'MET_FLOAT', values.tobytes())
    seeds = [(48, 48, 48, 8, 1)] + [(c[0], c[1], c[2], 6, 2) for c in
                                    [(10, 10, 10), (85, 10, 10), (10, 85, 85), (85, 85, 85)]]
    write_mha(os.path.join(folder, 'seeds.mha'), (n, n, n), 'MET_UCHAR', balls_volume(n, seeds))
    big = 256
    balls = [(64 + 128 * (k & 1), 64 + 128 * ((k >> 1) & 1), 64 + 128 * (k >> 2), 60, k + 1) for k in range(8)]
    write_mha(os.path.join(folder, 'big-seeds.mha'), (big, big, big), 'MET_UCHAR', balls_volume(big, balls))


if __name__ == '__main__':
    main()
