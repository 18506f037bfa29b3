#!/usr/bin/python3
"""scikit-image's Hessian eigenvalues on the volume the vessel benchmark wrote.

usage: hessian_skimage.py volume.f32 width height depth
Prints "skimage <ms>": the best time of hessian_matrix (sigma as small as it accepts, so the
Gaussian is nearly the identity and the derivatives are central differences) followed by
hessian_matrix_eigvals.
"""
import sys
import time

import numpy as np
from skimage.feature import hessian_matrix, hessian_matrix_eigvals


def main():
    path = sys.argv[1]
    width, height, depth = (int(v) for v in sys.argv[2:5])
    volume = np.fromfile(path, dtype=np.float32).reshape((depth, height, width))
    best = float("inf")
    for _ in range(2):
        start = time.perf_counter()
        h = hessian_matrix(volume, sigma=0.1, order="rc")
        hessian_matrix_eigvals(h)
        best = min(best, time.perf_counter() - start)
        del h
    print("skimage %.3f" % (best * 1000.0))


if __name__ == "__main__":
    main()
