#!/usr/bin/python3
"""Peers of the classification benchmark, on the data the benchmark wrote.

usage:
  classification_compare.py crf image.f32 unary.f32 W H D radius downsampling iterations \
      adaptiveness smooth_weight appearance_sigma smoothness_sigma q_out.f32
  classification_compare.py gmm image.f32 means stds labels_out.u8

crf: the same convolutional mean-field in numpy (block averages to the coarse grid, window of
pairwise weights precomputed per offset, messages, trilinear upsampling, softmax update) on a
one-channel image and two classes; writes the probabilities and prints "crf <ms>". Neighbours are
views into edge-padded arrays and the sums run in place, numpy's fastest plain form.
gmm: scikit-learn's GaussianMixture.predict with the given means and standard deviations fixed
(equal weights); writes the labels and prints "gmm <ms>".
"""
import sys
import time

import numpy as np


def block_average(a, f):
    d, h, w = a.shape[:3]
    pad = [(0, (f - n % f) % f) for n in (d, h, w)] + [(0, 0)] * (a.ndim - 3)
    a = np.pad(a, pad, mode="edge")
    dd, hd, wd = a.shape[0] // f, a.shape[1] // f, a.shape[2] // f
    return a.reshape(dd, f, hd, f, wd, f, *a.shape[3:]).mean(axis=(1, 3, 5), dtype=np.float32)


def upsample_axis(a, axis, n, f):
    s = (np.arange(n) + 0.5) / f - 0.5
    i0 = np.floor(s).astype(int)
    t = (s - i0).astype(np.float32)
    lo = np.clip(i0, 0, a.shape[axis] - 1)
    hi = np.clip(i0 + 1, 0, a.shape[axis] - 1)
    shape = [1] * a.ndim
    shape[axis] = n
    t = t.reshape(shape)
    a0 = np.take(a, lo, axis=axis)
    return a0 + (np.take(a, hi, axis=axis) - a0) * t


def edge_padded(a, half):
    """a with its border values repeated half[i] times on both sides of the three grid axes."""
    return np.pad(a, [(n, n) for n in half] + [(0, 0)] * (a.ndim - 3), mode="edge")


def shifted(padded, half, shape, dz, dy, dx):
    """View of a[clamp(z + dz), clamp(y + dy), clamp(x + dx)] over the grid, from edge_padded(a)."""
    z, y, x = half[0] + dz, half[1] + dy, half[2] + dx
    return padded[z:z + shape[0], y:y + shape[1], x:x + shape[2]]


def softmax(x):
    e = np.exp(x - x.max(axis=-1, keepdims=True))
    return e / np.maximum(e.sum(axis=-1, keepdims=True), 1e-6)


def crf(args):
    image_path, unary_path = args[0], args[1]
    w, h, d, r, f, iterations = (int(v) for v in args[2:8])
    adaptiveness, smooth_weight, a_sigma, s_sigma = (float(v) for v in args[8:12])
    out_path = args[12]
    image = np.fromfile(image_path, dtype=np.float32).reshape(d, h, w)
    unary = np.fromfile(unary_path, dtype=np.float32).reshape(d, h, w, 2)
    f = max(f, 1)
    k = [min(n, 2 * r + 1) for n in (d, h, w)]
    half = [(n - 1) // 2 for n in k]

    start = time.perf_counter()
    coarse = block_average(image, f)
    shape = coarse.shape
    padded = edge_padded(coarse, half)
    spatial_weight = np.float32(smooth_weight)
    offsets, weights = [], []
    scratch = np.empty(shape, dtype=np.float32)
    for j in range(k[0]):
        for u in range(k[1]):
            for v in range(k[2]):
                dz, dy, dx = j - half[0], u - half[1], v - half[2]
                spatial = np.float32(np.exp(-0.5 * np.sqrt(dx * dx + dy * dy + dz * dz) / (s_sigma * r)))
                wgt = np.subtract(coarse, shifted(padded, half, shape, dz, dy, dx), dtype=np.float32)
                np.abs(wgt, out=wgt)
                np.multiply(wgt, np.float32(-0.5 / a_sigma), out=wgt)
                np.exp(wgt, out=wgt)
                np.multiply(wgt, np.float32(adaptiveness), out=wgt)
                np.add(wgt, spatial_weight * spatial, out=wgt)
                weights.append(wgt)
                offsets.append((dz, dy, dx))
    q = softmax(unary)
    for _ in range(iterations):
        qd = block_average(q, f)
        planes = [edge_padded(np.ascontiguousarray(qd[..., c]), half) for c in range(2)]
        m = [np.zeros(shape, dtype=np.float32) for _ in range(2)]
        for (dz, dy, dx), wgt in zip(offsets, weights):
            for c in range(2):
                np.multiply(wgt, shifted(planes[c], half, shape, dz, dy, dx), out=scratch)
                np.add(m[c], scratch, out=m[c])
        messages = -np.stack([m[1], m[0]], axis=-1)  # compatibility 0 on the diagonal, 1 elsewhere, two classes
        full = upsample_axis(upsample_axis(upsample_axis(messages, 2, w, f), 1, h, f), 0, d, f)
        q = softmax(full + (1.0 - adaptiveness) * unary)
    elapsed = (time.perf_counter() - start) * 1000.0
    q.astype(np.float32).tofile(out_path)
    print("crf %.1f" % elapsed)


def gmm(args):
    from sklearn.mixture import GaussianMixture

    image = np.fromfile(args[0], dtype=np.float32).reshape(-1, 1)
    means = np.array([float(v) for v in args[1].split(",")])
    stds = np.array([float(v) for v in args[2].split(",")])
    model = GaussianMixture(n_components=len(means), covariance_type="diag")
    model.weights_ = np.full(len(means), 1.0 / len(means))
    model.means_ = means.reshape(-1, 1)
    model.covariances_ = (stds ** 2).reshape(-1, 1)
    model.precisions_cholesky_ = (1.0 / stds).reshape(-1, 1)
    best = float("inf")
    for _ in range(3):
        start = time.perf_counter()
        labels = model.predict(image)
        best = min(best, time.perf_counter() - start)
    labels.astype(np.uint8).tofile(args[3])
    print("gmm %.1f" % (best * 1000.0))


if __name__ == "__main__":
    {"crf": crf, "gmm": gmm}[sys.argv[1]](sys.argv[2:])
