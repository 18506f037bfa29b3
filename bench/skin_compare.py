#!/usr/bin/python3
"""Peer of the skin surface benchmark: the same pipeline with scipy and scikit-image.

usage: skin_compare.py volume.i16 W H D threshold labels_out.u8

Threshold, largest connected component, binary closing (3 x 3 x 3), hole filling and marching
cubes on a signed 16-bit volume written by the benchmark; writes the label map and prints
"labels <ms>" (up to the hole filling) and "skin <ms>" (with the marching cubes).
"""
import sys
import time

import numpy as np
from scipy import ndimage
from skimage import measure


def main():
    path, w, h, d, threshold, out = sys.argv[1], *map(int, sys.argv[2:5]), float(sys.argv[5]), sys.argv[6]
    volume = np.fromfile(path, dtype=np.int16).reshape(d, h, w)
    start = time.perf_counter()
    mask = volume >= threshold
    labels, count = ndimage.label(mask)
    if count > 0:
        sizes = np.bincount(labels.ravel())
        sizes[0] = 0
        mask = labels == np.argmax(sizes)
    mask = ndimage.binary_closing(mask, structure=np.ones((3, 3, 3), bool))
    mask = ndimage.binary_fill_holes(mask)
    labels_ms = (time.perf_counter() - start) * 1000.0
    measure.marching_cubes(mask.astype(np.float32), 0.5)
    ms = (time.perf_counter() - start) * 1000.0
    mask.astype(np.uint8).tofile(out)
    print("labels", labels_ms)
    print("skin", ms)


if __name__ == "__main__":
    main()
