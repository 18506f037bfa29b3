#!/usr/bin/env python3
"""The random walker as a user runs it: the host from process start to the result on disk.

    /usr/bin/python3 bench/random_walker_host.py [--host build/release/bin/quorvane] [--size 128]
        [--sections defaults,solvers,shared] [--solver-timeout 900]

Two phantoms of size^3 voxels, written as MetaImage files with their seed label maps:
- "sphere": the phantom of random_walker_compare.py (binary sphere of radius 0.3 * size, every
  voxel flipped with probability 0.1, object seeds in a ball at the centre, background seeds on
  the outer faces);
- "hard": a non-convex object (a torus joined to a ball by a bar) of value 1 in 0 with Gaussian
  noise of standard deviation 0.35, and seeds as a person scribbles them in the middle slice and
  in one slice above and one below: object strokes along three arcs of the ring, along the bar
  and across the ball, background strokes in the hole, around the ring and the ball and across
  the slices above and below (3-voxel brush at 128^3; about 0.2 % of the voxels). Seeds only at
  a few points of the object (48 object and 200 background voxels, 0.01 %) leave most of the
  ring as far from the object seeds as from the background ones: scikit-image's random walker
  then scores Dice 0.18 and ours 0.57, a test of the seeds rather than of the solver.

Sections:
- defaults: `quorvane run Seg.GraphBasedSegmentation IMAGE --labels SEEDS --set
  "Auto-Accept Segmentation=true"` with every other setting at its default, on all cores and
  under `taskset -c 0,1`, against scikit-image's `random_walker` (mode cg_j, beta matched to
  our weights as random_walker_compare.py explains; on the Gaussian phantom the two weightings
  are not the same function, so only the Dice values compare). Stopping rule: scikit-image hands
  `tol` to SciPy's conjugate gradient with atol 0, which stops once |b - A x| <= tol |b| for each
  label's system (relative to that right-hand side, start 0), first on its updated residual and
  then re-checked on the residual computed afresh; ours stops at the same relative residual of
  its finest level (on its updated residual), 1e-5 by default, so the peer gets tol 1e-5. Its
  image goes in as float64: with float32 data scikit-image assembles and solves in single
  precision, where the re-checked residual of these systems stalls near 1e-4 and the solve runs
  on to SciPy's limit of ten iterations per unknown (over 25 minutes at 128^3; at 48^3 one
  label's solve stalls at 1.1e-4 after 3000 iterations, while in float64 it stops after about
  400).
- solvers: every "Solver ID" 0 to 7 on the sphere phantom through the host: time, peak memory
  of the process beside the algorithm's memory estimate, exit status, Dice; the estimate, iterations
  and relative residual of the finest solve come
  from the in-process tool RandomWalkerCompare with the same settings.
- shared: on the sample brain as scripts/demo.sh segments it (T1 volume and its seeds in
  data/seeds/) and on the sphere phantom: 8 simultaneous host runs, and one run while a busy loop
  keeps half of the cores busy (started and stopped here), against the quiet time; each with the
  library's OpenMP defaults and, for comparison, with the OpenMP runtime's own spin
  (GOMP_SPINCOUNT=300000), with OMP_WAIT_POLICY=passive and with OMP_NUM_THREADS=1.

The machine this runs on may be shared: the load average is printed before and after every
section, and every time is one measurement (no best-of), as a user would see it.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile
import time
import warnings
import zlib

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from random_walker_compare import PEER_TOLERANCE, dice, phantom, skimage_beta  # noqa: E402


def hard_phantom(size):
    """Torus and ball joined by a bar, Gaussian noise, strokes scribbled in a few slices."""
    rng = np.random.default_rng(7)
    z, y, x = np.meshgrid(*[np.arange(size, dtype=np.float64)] * 3, indexing="ij")
    c = (size - 1) / 2.0
    R, r = 0.22 * size, 0.07 * size
    torus = (np.sqrt((x - c) ** 2 + (y - c) ** 2) - R) ** 2 + (z - c) ** 2 < r * r
    bx, br = c + R + 0.18 * size, 0.09 * size
    ball = (x - bx) ** 2 + (y - c) ** 2 + (z - c) ** 2 < br ** 2
    bar = (np.abs(y - c) < 0.03 * size) & (np.abs(z - c) < 0.03 * size) & (x > c + R) & (x < bx)
    truth = torus | ball | bar
    image = (truth.astype(np.float32) + rng.normal(0.0, 0.35, truth.shape).astype(np.float32)).astype(np.float32)

    labels = np.zeros(truth.shape, np.uint8)
    brush = max(1, size // 64)

    def stroke(value, points):
        """Paints a polyline given as (z, y, x) points with a square brush in its slice."""
        points = np.asarray(points, np.float64)
        for a, b in zip(points[:-1], points[1:]):
            for t in np.linspace(0.0, 1.0, int(2 * np.abs(b - a).max()) + 2):
                pz, py, px = np.rint(a + t * (b - a)).astype(int)
                labels[pz, max(py - brush, 0):py + brush + 1, max(px - brush, 0):px + brush + 1] = value

    def arc(radius, first, last, cz=c, cy=c, cx=c):
        t = np.radians(np.linspace(first, last, 48))
        return [(cz, cy + radius * np.sin(a), cx + radius * np.cos(a)) for a in t]

    # Object: along the ring in its middle slice on three sides, along the bar, across the ball.
    for first in (30, 140, 250):
        stroke(1, arc(R, first, first + 70))
    stroke(1, [(c, c, c + R + r), (c, c, bx - 0.5 * br)])
    stroke(1, [(c, c - 0.6 * br, bx), (c, c + 0.6 * br, bx)])
    # Background: the hole, around the ring and the ball in the same slice, and lines in the
    # slices above and below the object.
    stroke(2, arc(0.4 * R, 0, 300))
    stroke(2, arc(R + 2.5 * r, 40, 320))
    stroke(2, arc(1.8 * br, -100, 100, cx=bx))
    for dz in (-2.5 * r, 2.5 * r):
        stroke(2, [(c + dz, c - R, c - R), (c + dz, c + R, c + R), (c + dz, c, bx)])
    labels[truth & (labels == 2)] = 0
    labels[~truth & (labels == 1)] = 0
    return image, labels, truth


def write_mha(path, array):
    kind = {np.dtype(np.float32): "MET_FLOAT", np.dtype(np.uint8): "MET_UCHAR"}[array.dtype]
    dims = " ".join(str(n) for n in reversed(array.shape))
    header = (f"ObjectType = Image\nNDims = 3\nDimSize = {dims}\nElementSpacing = 1 1 1\n"
              f"ElementType = {kind}\nElementDataFile = LOCAL\n")
    with open(path, "wb") as f:
        f.write(header.encode())
        f.write(np.ascontiguousarray(array).tobytes())


def read_mha(path, shape):
    data = open(path, "rb").read()
    end = data.index(b"ElementDataFile = LOCAL\n") + len(b"ElementDataFile = LOCAL\n")
    header, payload = data[:end].decode(), data[end:]
    if re.search(r"CompressedData\s*=\s*True", header):
        payload = zlib.decompress(payload)
    kind = re.search(r"ElementType\s*=\s*(\w+)", header).group(1)
    dtype = {"MET_UCHAR": np.uint8, "MET_FLOAT": np.float32}[kind]
    return np.frombuffer(payload, dtype).reshape(shape)


PEAK_MARK = "host peak kB:"


def run_host(host, image, seeds, out, settings=(), env=None, prefix=()):
    """Runs the host once; returns seconds, peak memory in MB, exit code, last stderr line.

    The peak comes from GNU time, which starts the host from its own small process: the resource
    usage of a child forked straight from this script would count the script's own pages (the
    peer's arrays) at the fork."""
    arguments = ["/usr/bin/time", "-f", PEAK_MARK + " %M"] + list(prefix) + [
        host, "run", "Seg.GraphBasedSegmentation", image, "--labels", seeds,
        "--set", "Auto-Accept Segmentation=true", "--out", out, "--quiet"]
    for s in settings:
        arguments += ["--set", s]
    start = time.perf_counter()
    process = subprocess.run(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env, text=True)
    seconds = time.perf_counter() - start
    lines = [line for line in process.stderr.splitlines() if line.strip()]
    peaks = [line for line in lines if line.startswith(PEAK_MARK)]
    lines = [line for line in lines if not line.startswith(PEAK_MARK) and not line.startswith("Command ")]
    peak = int(peaks[-1].split()[-1]) / 1024.0 if peaks else float("nan")
    code = process.returncode
    return seconds, peak, code, lines[-1] if lines else ""


def environment(**changes):
    env = dict(os.environ)
    for key in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_NUM_THREADS"):
        env.pop(key, None)
    env.update(changes)
    return env


def load():
    return " ".join(f"{v:.1f}" for v in os.getloadavg())


class Case:
    def __init__(self, name, image, labels, truth, folder):
        self.name, self.image, self.labels, self.truth = name, image, labels, truth
        self.image_path = os.path.join(folder, f"{name}.mha")
        self.seeds_path = os.path.join(folder, f"{name}-seeds.mha")
        write_mha(self.image_path, image)
        write_mha(self.seeds_path, labels)

    def result(self, out):
        return read_mha(os.path.join(out, f"{self.name}-seeds.mha"), self.labels.shape)


def section_defaults(args, cases, folder):
    from skimage.segmentation import random_walker
    print(f"\n== defaults through the host (load {load()})")
    print(f"{'phantom':8s} {'run':34s} {'seconds':>8s} {'peak MB':>8s} {'Dice':>7s} {'vs skimage':>10s}")
    for case in cases:
        skimage_labels = None
        if not args.skip_skimage:
            beta = skimage_beta(case.image, 100.0)
            start = time.perf_counter()
            with warnings.catch_warnings():
                warnings.simplefilter("ignore", UserWarning)
                skimage_labels = random_walker(case.image.astype(np.float64), case.labels, beta=beta, mode="cg_j",
                                               tol=PEER_TOLERANCE)
            seconds = time.perf_counter() - start
            print(f"{case.name:8s} {'scikit-image random_walker (cg_j)':34s} {seconds:8.2f} {'':>8s} "
                  f"{dice(skimage_labels == 1, case.truth):7.4f}  (load {load()})", flush=True)
            skimage_seconds = seconds
        for label, prefix in ((f"host, {os.cpu_count()} cores", ()), ("host, taskset -c 0,1", ("taskset", "-c", "0,1"))):
            out = tempfile.mkdtemp(dir=folder)
            seconds, peak, code, last = run_host(args.host, case.image_path, case.seeds_path, out, prefix=prefix,
                                                 env=environment())
            if code != 0:
                print(f"{case.name:8s} {label:34s} {seconds:8.2f} {peak:8.0f}  exit {code}: {last}  (load {load()})", flush=True)
                continue
            ours = case.result(out) == 1
            versus = f"{dice(ours, skimage_labels == 1):10.4f}" if skimage_labels is not None else ""
            speed = f"  {skimage_seconds / seconds:5.1f}x" if skimage_labels is not None else ""
            print(f"{case.name:8s} {label:34s} {seconds:8.2f} {peak:8.0f} {dice(ours, case.truth):7.4f} {versus}{speed}"
                  f"  (load {load()})", flush=True)


def in_process(args, case, folder, solver):
    """Iterations, residual and memory estimate (MB) of the finest solve, from the in-process tool."""
    paths = [os.path.join(folder, n) for n in ("t.f32", "t.u8", "t-p.f32")]
    case.image.tofile(paths[0])
    case.labels.tofile(paths[1])
    dims = [str(n) for n in reversed(case.image.shape)]
    arguments = [args.tool, paths[0], paths[1]] + dims + [paths[2], f"solver={solver}"]
    try:
        out = subprocess.run(arguments, capture_output=True, text=True, timeout=args.solver_timeout)
    except subprocess.TimeoutExpired:
        return "timeout", "", "-"
    fields = out.stdout.split()
    if len(fields) >= 4:
        return fields[1], fields[2], fields[3]
    return "-", "-", "-"


def section_solvers(args, cases, folder):
    case = cases[0]
    print(f"\n== every solver id on the {case.name} phantom through the host (load {load()})")
    print(f"{'id':>3s} {'seconds':>8s} {'peak MB':>8s} {'est. MB':>8s} {'iterations':>10s} {'residual':>10s} {'Dice':>7s}  outcome")
    for solver in range(8):
        out = tempfile.mkdtemp(dir=folder)
        try:
            seconds, peak, code, last = run_host(args.host, case.image_path, case.seeds_path, out,
                                                 settings=[f"Solver ID={solver}"], env=environment(),
                                                 prefix=("timeout", str(args.solver_timeout)))
        except subprocess.TimeoutExpired:
            print(f"{solver:3d} timed out")
            continue
        iterations, residual, estimate = in_process(args, case, folder, solver)
        if code == 0:
            score = f"{dice(case.result(out) == 1, case.truth):7.4f}"
            outcome = "result"
        else:
            score = f"{'-':>7s}"
            outcome = f"exit {code}: {last}" if code != 124 else f"stopped after {args.solver_timeout} s"
        print(f"{solver:3d} {seconds:8.2f} {peak:8.0f} {estimate:>8s} {iterations:>10s} {residual:>10s} {score}  {outcome}  (load {load()})",
              flush=True)


def busy_loop(cores):
    """Starts `cores` processes that keep one core busy each; stop them with stop_busy_loop."""
    return [subprocess.Popen([sys.executable, "-c", "while True: pass"]) for _ in range(cores)]


def stop_busy_loop(processes):
    for p in processes:
        p.terminate()
    for p in processes:
        p.wait()


def section_shared(args, cases, folder):
    """8 simultaneous runs and one run beside a busy loop on half of the cores, against the quiet
    time, on the sample brain (as scripts/demo.sh runs it) and on the sphere phantom."""
    brain = os.path.join(args.data, "KmeansTest_T1UCharRaw.nii.gz")
    brain_seeds = os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "data", "seeds",
                               "KmeansTest_T1-brain-seeds.mha")
    inputs = [("brain", brain, brain_seeds), (cases[0].name, cases[0].image_path, cases[0].seeds_path)]
    policies = [("library defaults", environment()),
                ("GOMP_SPINCOUNT=300000 (runtime's spin)", environment(GOMP_SPINCOUNT="300000")),
                ("OMP_WAIT_POLICY=passive", environment(OMP_WAIT_POLICY="passive")),
                ("OMP_NUM_THREADS=1", environment(OMP_NUM_THREADS="1"))]
    half = max(1, (os.cpu_count() or 2) // 2)
    print(f"\n== shared machine, host defaults; competing load: a busy loop on {half} cores (load {load()})")
    print(f"{'input':7s} {'policy':40s} {'quiet s':>8s} {'load':>14s} {'8 at once s':>12s} {'load':>14s} "
          f"{'half-load s':>12s} {'load':>14s} {'ratio':>6s}")
    for name, image, seeds in inputs:
        for policy, env in policies:
            out = tempfile.mkdtemp(dir=folder)
            quiet_load = load()
            quiet = run_host(args.host, image, seeds, out, env=env)[0]

            together_load = load()
            start = time.perf_counter()
            runs = []
            for k in range(8):
                o = tempfile.mkdtemp(dir=folder)
                runs.append(subprocess.Popen([args.host, "run", "Seg.GraphBasedSegmentation", image, "--labels", seeds,
                                              "--set", "Auto-Accept Segmentation=true", "--out", o, "--quiet"],
                                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env))
            codes = [r.wait() for r in runs]
            together = time.perf_counter() - start

            busy = busy_loop(half)
            time.sleep(1.0)
            try:
                loaded_load = load()
                loaded, _, code, _ = run_host(args.host, image, seeds, out, env=env)
            finally:
                stop_busy_loop(busy)
            codes.append(code)
            failed = "" if all(c == 0 for c in codes) else f"  ({sum(c != 0 for c in codes)} failed)"
            print(f"{name:7s} {policy:40s} {quiet:8.2f} {quiet_load:>14s} {together:12.2f} {together_load:>14s} "
                  f"{loaded:12.2f} {loaded_load:>14s} {loaded / quiet:6.2f}{failed}", flush=True)


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default=os.path.join(root, "build/release/bin/quorvane"))
    parser.add_argument("--tool", default=os.path.join(root, "build/release/bin/RandomWalkerCompare"))
    parser.add_argument("--size", type=int, default=128)
    parser.add_argument("--sections", default="defaults,solvers,shared")
    parser.add_argument("--solver-timeout", type=int, default=900)
    parser.add_argument("--skip-skimage", action="store_true")
    parser.add_argument("--data", default="/usr/share/doc/insighttoolkit5-examples/examples/Data")
    args = parser.parse_args()

    print(f"{os.cpu_count()} cores; load average {load()}")
    with tempfile.TemporaryDirectory() as folder:
        image, labels, truth = phantom((args.size,) * 3)
        cases = [Case("sphere", image, labels, truth, folder)]
        cases.append(Case("hard", *hard_phantom(args.size), folder))
        for case in cases:
            print(f"{case.name}: {args.size}^3, {int((case.labels == 1).sum())} object and "
                  f"{int((case.labels == 2).sum())} background seeds, object {int(case.truth.sum())} voxels")
        sections = args.sections.split(",")
        if "defaults" in sections:
            section_defaults(args, cases, folder)
        if "solvers" in sections:
            section_solvers(args, cases, folder)
        if "shared" in sections:
            section_shared(args, cases, folder)
    print(f"\nload average after: {load()}")


if __name__ == "__main__":
    main()
