#!/usr/bin/env python3
"""Random walker against scikit-image on the same phantom, in one run.

Builds a noisy sphere of radius 0.3 * size with an object seed ball at its centre and
background seeds on the outer faces, runs RandomWalkerCompare (release build) and
skimage.segmentation.random_walker (mode "cg_j", beta 130, tol 1e-5: with its default tol 1e-3 the solve stops long before the probability settles on this phantom (Dice about 0.37)), and prints both
times, their ratio and the Dice overlap of each result with the sphere.

    /usr/bin/python3 bench/random_walker_compare.py [size] [path/to/RandomWalkerCompare]
"""
import os
import subprocess
import sys
import tempfile
import time

import numpy as np
from skimage.segmentation import random_walker


def phantom(size, noise=0.35, seed=42):
    rng = np.random.default_rng(seed)
    c = (size - 1) / 2.0
    z, y, x = np.mgrid[0:size, 0:size, 0:size]
    r = np.sqrt((x - c) ** 2 + (y - c) ** 2 + (z - c) ** 2)
    radius = 0.3 * size
    truth = r < radius
    image = (truth.astype(np.float32) + rng.normal(0, noise, truth.shape)).astype(np.float32)
    labels = np.zeros(truth.shape, np.uint8)
    face = np.zeros(truth.shape, bool)
    face[0, :, :] = face[-1, :, :] = face[:, 0, :] = face[:, -1, :] = face[:, :, 0] = face[:, :, -1] = True
    labels[face] = 2
    labels[r < 0.25 * radius] = 1
    return image, labels, truth


def dice(a, b):
    return 2.0 * np.logical_and(a, b).sum() / (a.sum() + b.sum())


def main():
    size = int(sys.argv[1]) if len(sys.argv) > 1 else 128
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    tool = sys.argv[2] if len(sys.argv) > 2 else os.path.join(root, "build/release/bin/RandomWalkerCompare")
    image, labels, truth = phantom(size)

    with tempfile.TemporaryDirectory() as tmp:
        paths = [os.path.join(tmp, n) for n in ("image.f32", "labels.u8", "probability.f32")]
        image.tofile(paths[0])
        labels.tofile(paths[1])
        out = subprocess.run([tool, paths[0], paths[1], str(size), str(size), str(size), paths[2]],
                             check=True, capture_output=True, text=True)
        ours_ms = float(out.stdout.strip())
        ours = np.fromfile(paths[2], np.float32).reshape(image.shape) >= 0.5

    start = time.perf_counter()
    theirs = random_walker(image, labels, beta=130, mode="cg_j", tol=1e-5) == 1
    theirs_ms = (time.perf_counter() - start) * 1000.0

    print(f"volume {size}^3, noise 0.35")
    print(f"QuorvaneSeg multi-level random walker: {ours_ms:10.1f} ms  Dice {dice(ours, truth):.4f}")
    print(f"scikit-image random_walker (cg_j):     {theirs_ms:10.1f} ms  Dice {dice(theirs, truth):.4f}")
    print(f"speed-up: {theirs_ms / ours_ms:.1f}x")


if __name__ == "__main__":
    main()
