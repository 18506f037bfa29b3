#!/usr/bin/env python3
"""Random walker against scikit-image on the same phantom, in one run.

The phantom is a binary sphere (a disk for the 2D image) of radius 0.3 * size, with impulse
noise: every voxel is flipped with probability 0.1. Object seeds fill a ball of a quarter of the
radius at the centre, background seeds the outer faces. Both programs get the same float32 data
and the same seeds.

Same weighting problem. Ours weights an edge by exp(-A (|d| - dmin) / (dmax - dmin)) + 1e-5
(A = "Adaptiveness"), scikit-image by exp(-beta d^2 / (10 std(data))) + 1e-10. On binary data
every |d| is 0 or 1, so dmin = 0, dmax = 1 and d^2 = |d|: ours has the two weights 1 + 1e-5 and
exp(-A) + 1e-5, scikit-image 1 + 1e-10 and exp(-beta / (10 std)) + 1e-10. Scaling every weight
by one factor leaves the random walker's solution unchanged, so both solve the same system when
the ratio of the two weights agrees:
    (exp(-beta / (10 std)) + 1e-10) / (1 + 1e-10) = rho = (exp(-A) + 1e-5) / (1 + 1e-5)
    beta = -10 std ln(rho (1 + 1e-10) - 1e-10)
The script checks this on scikit-image's own weights of the phantom, and compares the two
probability maps.

Stopping rule: scikit-image hands `tol` to SciPy's conjugate gradient with atol 0, which stops
once |b - A x| <= tol |b| for each label's system (relative to that right-hand side, from a
start of 0), checked on its updated residual and re-checked on the residual computed afresh.
Ours stops at the same relative residual of its finest level, checked on its updated residual
(the host's default 1e-5, option --tolerance), so the peer gets the same tol. Ours solves one
system (the background probability is its complement), scikit-image one per label, i.e. two.
The peer's image goes in as float64: with float32 data it assembles and solves in single
precision, where the re-checked residual of these systems stalls near 1e-4 and the solve runs on
to SciPy's limit of ten iterations per unknown (over 25 minutes on the 128^3 volume).

    /usr/bin/python3 bench/random_walker_compare.py [--tool build/release/bin/RandomWalkerCompare]
"""
import argparse
import os
import subprocess
import tempfile
import time
import warnings

import numpy as np
from skimage.segmentation import random_walker
from skimage.segmentation.random_walker_segmentation import _compute_weights_3d

FLIP = 0.1
SEED = 42
# The host's default relative residual, shared by both sides' stopping rules.
PEER_TOLERANCE = 1e-5


def phantom(shape):
    """Binary sphere (or disk) with impulse noise, its seeds and its ground truth."""
    rng = np.random.default_rng(SEED)
    size = shape[-1]
    centre = (size - 1) / 2.0
    grid = np.meshgrid(*[np.arange(n) for n in shape], indexing="ij")
    r = np.sqrt(sum((g - centre) ** 2 for g in grid))
    radius = 0.3 * size
    truth = r < radius
    image = np.logical_xor(truth, rng.random(shape) < FLIP).astype(np.float32)
    labels = np.zeros(shape, np.uint8)
    for axis in range(len(shape)):
        index = [slice(None)] * len(shape)
        for end in (0, -1):
            index[axis] = end
            labels[tuple(index)] = 2
    labels[r < 0.25 * radius] = 1
    return image, labels, truth


def weight_ratio(adaptiveness):
    """Our weight across a unit step over the weight of a flat edge, in single precision."""
    eps = np.float32(1e-5)
    return float((np.exp(np.float32(-adaptiveness)) + eps) / (np.float32(1) + eps))


def skimage_beta(image, adaptiveness):
    rho = weight_ratio(adaptiveness)
    return -10.0 * float(image.std()) * np.log(rho * (1 + 1e-10) - 1e-10)


def check_weights(image, adaptiveness, beta):
    """scikit-image's edge weights, divided by its flat-edge weight, equal ours likewise divided."""
    data = np.atleast_3d(image)[..., np.newaxis]
    theirs = -_compute_weights_3d(data, np.ones(3), beta, 1e-10, False).astype(np.float64)
    theirs /= 1 + 1e-10
    gradients = np.concatenate([np.abs(np.diff(data[..., 0], axis=a)).ravel() for a in (2, 1, 0) if data.shape[a] > 1])
    ours = np.where(gradients > 0.5, weight_ratio(adaptiveness), 1.0)
    return float(np.max(np.abs(theirs - ours) / ours))


def dice(a, b):
    return 2.0 * np.logical_and(a, b).sum() / (a.sum() + b.sum())


def run_ours(tool, image, labels, options, tmp):
    paths = [os.path.join(tmp, n) for n in ("image.f32", "labels.u8", "probability.f32")]
    image.tofile(paths[0])
    labels.tofile(paths[1])
    dims = list(reversed(image.shape)) + [1] * (3 - image.ndim)
    arguments = [tool, paths[0], paths[1]] + [str(d) for d in dims] + [paths[2]]
    arguments += [f"{key}={value}" for key, value in options.items()]
    out = subprocess.run(arguments, check=True, capture_output=True, text=True)
    probability = np.fromfile(paths[2], np.float32).reshape(image.shape)
    return float(out.stdout.split()[0]), probability


def run_skimage(image, labels, beta, tol, repeat):
    best, probability = None, None
    for _ in range(repeat):
        start = time.perf_counter()
        probability = random_walker(image.astype(np.float64), labels, beta=beta, mode="cg_j", tol=tol,
                                    return_full_prob=True)[0]
        elapsed = (time.perf_counter() - start) * 1000.0
        best = elapsed if best is None else min(best, elapsed)
    return best, probability


def compare(name, shape, args, tmp):
    image, labels, truth = phantom(shape)
    beta = skimage_beta(image, args.adaptiveness)
    mismatch = check_weights(image, args.adaptiveness, beta)
    tol = 10.0 ** args.tolerance
    repeat = args.repeat if image.ndim == 2 else 1
    print(f"\n{name}: {' x '.join(map(str, shape))}, impulse noise {FLIP}, "
          f"{int((labels == 1).sum())} object / {int((labels == 2).sum())} background seeds")
    print(f"  ours: Adaptiveness {args.adaptiveness:g}, solver {args.solver}, {args.levels} levels, "
          f"relative residual {tol:g}")
    print(f"  scikit-image: beta {beta:.4f} (std {image.std():.4f}), mode cg_j, tol {tol:g}, atol 0")
    print(f"  largest relative difference of the normalised edge weights: {mismatch:.2e}")

    with warnings.catch_warnings():
        # Its check that the probabilities lie in [0, 1] within 1e-3 is about the looser tolerance.
        warnings.simplefilter("ignore", UserWarning)
        theirs_ms, theirs_p = run_skimage(image, labels, beta, tol, repeat)
    theirs_dice = dice(theirs_p >= 0.5, truth)
    print(f"  {'scikit-image random_walker (cg_j)':40s} {theirs_ms:10.1f} ms  Dice {theirs_dice:.4f}")
    for threads in (1, 0):
        options = {"adaptiveness": args.adaptiveness, "solver": args.solver, "tolerance": args.tolerance,
                   "iterations": args.iterations, "levels": args.levels, "threads": threads, "repeat": args.repeat}
        ours_ms, ours_p = run_ours(args.tool, image, labels, options, tmp)
        label = f"ours, {threads if threads else os.cpu_count()} thread{'s' if threads != 1 else ''}"
        difference = np.abs(ours_p - theirs_p)
        print(f"  {label:40s} {ours_ms:10.1f} ms  Dice {dice(ours_p >= 0.5, truth):.4f}  "
              f"speed-up {theirs_ms / ours_ms:5.1f}x")
        print(f"  {'':40s} |p - p_skimage| mean {difference.mean():.1e}, max {difference.max():.2f}; "
              f"labels differ at {int(((ours_p >= 0.5) != (theirs_p >= 0.5)).sum())} of {truth.size} voxels")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", default=os.path.join(root, "build/release/bin/RandomWalkerCompare"))
    parser.add_argument("--size", type=int, default=128, help="edge of the volume (the image is 512 x 512)")
    parser.add_argument("--adaptiveness", type=float, default=100.0)
    parser.add_argument("--solver", type=int, default=6)
    parser.add_argument("--tolerance", type=int, default=round(np.log10(PEER_TOLERANCE)),
                        help="decimal logarithm of the relative residual, both sides")
    parser.add_argument("--iterations", type=int, default=2000)
    parser.add_argument("--levels", type=int, default=4)
    parser.add_argument("--repeat", type=int, default=3, help="runs of ours (and of scikit-image on the image)")
    args = parser.parse_args()

    print(f"load average before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    with tempfile.TemporaryDirectory() as tmp:
        compare("image", (512, 512), args, tmp)
        compare("volume", (args.size,) * 3, args, tmp)
    print(f"\nload average after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
