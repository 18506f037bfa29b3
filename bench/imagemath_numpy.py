#!/usr/bin/python3
"""The image-math benchmark's expressions in numpy, on the volume the benchmark wrote.

usage: imagemath_numpy.py a.f32 b.f32 width height depth lo hi factor
Prints one line per expression: its name and the best time of several runs in milliseconds.
"""
import sys
import time

import numpy as np


def best_ms(function, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        start = time.perf_counter()
        function()
        best = min(best, time.perf_counter() - start)
    return best * 1000.0


def main():
    a_path, b_path = sys.argv[1], sys.argv[2]
    width, height, depth = (int(v) for v in sys.argv[3:6])
    lo, hi, factor = (float(v) for v in sys.argv[6:9])
    shape = (depth, height, width)
    a = np.fromfile(a_path, dtype=np.float32).reshape(shape)
    b = np.fromfile(b_path, dtype=np.float32).reshape(shape)
    out = np.empty_like(a)
    band = np.float32(factor)

    def band_test():
        np.multiply((a > lo) & (a < hi), band, out=out)

    def difference():
        np.subtract(a, b, out=out)

    print("band %.3f" % best_ms(band_test))
    print("difference %.3f" % best_ms(difference))


if __name__ == "__main__":
    main()
