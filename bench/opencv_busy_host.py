#!/usr/bin/env python3
"""OpenCV's many small calls through the host, quiet and on a busy machine, beside another build.

    python3 bench/opencv_busy_host.py [--host build/release/bin/quorvane]
        [--previous-host OTHER/bin/quorvane] [--cpus 2-7] [--busy 6] [--repeats 5] [--size 160]

`quorvane run Seg.ImageMatting` on a size^3 volume (a ball of 50 in a shell of 20 on 10, with a
ripple of +-3) with seeds as the thread-team host test places them (label 1 in a 3^3 cube at the
centre, label 2 on two opposite faces): per slice and label it makes a trimap (compare, resize,
threshold, erode, dilate, count), finds no sure inside to matte from, and smooths the indicator
with a guided filter: a run of small OpenCV calls of tens to hundreds of microseconds each, whose
stripes go through the library's OpenCV backend.

Every run is pinned to the CPU set --cpus with taskset. Rows: OMP_NUM_THREADS=1, =6 and unset (the
host then fits its team to the idle cores), each quiet and beside --busy spinning processes pinned
to the same CPUs (started before the row's runs, stopped after). The hosts run in interleaved
pairs (previous, this), --repeats pairs a row; each cell is the median wall time of the process,
its range, and the median CPU time (user + system) of the process. OMP_WAIT_POLICY and
GOMP_SPINCOUNT are removed from the environment: the library's defaults are measured.

The machine may be shared: the load average is printed with every row.
"""
import argparse
import array
import math
import os
import statistics
import subprocess
import sys
import tempfile
import time


def write_mha(path, size, kind, values):
    header = (f"ObjectType = Image\nNDims = 3\nDimSize = {size} {size} {size}\nElementSpacing = 1 1 1\n"
              f"ElementType = {kind}\nElementDataFile = LOCAL\n")
    with open(path, "wb") as f:
        f.write(header.encode())
        f.write(values.tobytes())


def write_inputs(folder, size):
    """The grey volume and its seeds; returns their paths."""
    c = (size - 1) / 2.0
    ball, shell = 0.3 * size, 0.4 * size
    grey = array.array("f")
    labels = array.array("B")
    for z in range(size):
        for y in range(size):
            dyz = (y - c) ** 2 + (z - c) ** 2
            row = [math.sqrt((x - c) ** 2 + dyz) for x in range(size)]
            base = (z * size + y) * size
            grey.extend(
                (50.0 if r < ball else 20.0 if r < shell else 10.0) + 3.0 * math.sin(0.37 * (base + x))
                for x, r in enumerate(row))
            centre = abs(y - int(c)) <= 1 and abs(z - int(c)) <= 1
            labels.extend(1 if centre and abs(x - int(c)) <= 1 else 2 if x in (0, size - 1) else 0
                          for x in range(size))
    grey_path, labels_path = os.path.join(folder, "grey.mha"), os.path.join(folder, "labels.mha")
    write_mha(grey_path, size, "MET_FLOAT", grey)
    write_mha(labels_path, size, "MET_UCHAR", labels)
    return grey_path, labels_path


def environment(team):
    env = dict(os.environ)
    for key in ("OMP_WAIT_POLICY", "GOMP_SPINCOUNT", "OMP_NUM_THREADS", "OMP_THREAD_LIMIT"):
        env.pop(key, None)
    if team:
        env["OMP_NUM_THREADS"] = str(team)
    return env


def run_host(host, cpus, grey, labels, out, env):
    """Runs the host once: wall seconds, CPU seconds, exit code."""
    arguments = ["taskset", "-c", cpus, host, "run", "Seg.ImageMatting", grey, "--labels", labels,
                 "--out", out, "--quiet"]
    start = time.perf_counter()
    process = subprocess.Popen(arguments, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, env=env)
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    return seconds, usage.ru_utime + usage.ru_stime, process.returncode


def start_busy(cpus, count):
    """`count` processes that spin on the CPU set `cpus` until stopped."""
    return [subprocess.Popen(["taskset", "-c", cpus, sys.executable, "-c", "while True: pass"]) for _ in range(count)]


def stop_busy(processes):
    for p in processes:
        p.terminate()
    for p in processes:
        p.wait()


def load():
    return " ".join(f"{v:.1f}" for v in os.getloadavg())


def cell(runs):
    walls = [w for w, _, _ in runs]
    cpu = statistics.median(c for _, c, _ in runs)
    failed = sum(code != 0 for _, _, code in runs)
    text = f"{statistics.median(walls):6.2f} ({min(walls):5.2f}-{max(walls):5.2f}) cpu {cpu:6.2f}"
    return text + (f" {failed} FAILED" if failed else "")


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--host", default=os.path.join(root, "build/release/bin/quorvane"))
    parser.add_argument("--previous-host", help="another build's host, run in pairs with --host")
    parser.add_argument("--cpus", default="2-7", help="the CPU set of every run and busy process (taskset -c)")
    parser.add_argument("--busy", type=int, default=6, help="spinning processes on the CPU set in the busy rows")
    parser.add_argument("--repeats", type=int, default=5)
    parser.add_argument("--size", type=int, default=160)
    parser.add_argument("--teams", default="1,6,default")
    args = parser.parse_args()

    hosts = [("previous", args.previous_host)] if args.previous_host else []
    hosts.append(("this", args.host))
    print(f"{os.cpu_count()} cores; CPU set {args.cpus}; busy rows: {args.busy} spinning processes; "
          f"{args.repeats} interleaved runs a cell; load average {load()}")
    for name, host in hosts:
        print(f"{name}: {host}")
    with tempfile.TemporaryDirectory() as folder:
        grey, labels = write_inputs(folder, args.size)
        print(f"Seg.ImageMatting on {args.size}^3; cells: median wall s (range) and median CPU s\n")
        print(f"{'team':8s} {'machine':6s} " + " ".join(f"{name:>36s}" for name, _ in hosts) +
              ("   ratio" if len(hosts) == 2 else "") + "  load before/after")
        for team_text in args.teams.split(","):
            team = None if team_text == "default" else int(team_text)
            env = environment(team)
            for machine in ("quiet", "busy"):
                busy = start_busy(args.cpus, args.busy) if machine == "busy" else []
                try:
                    if busy:
                        time.sleep(1.0)
                    before = load()
                    runs = {name: [] for name, _ in hosts}
                    for _ in range(args.repeats):
                        for name, host in hosts:
                            out = tempfile.mkdtemp(dir=folder)
                            runs[name].append(run_host(host, args.cpus, grey, labels, out, env))
                    after = load()
                finally:
                    stop_busy(busy)
                line = f"{team_text:8s} {machine:6s} " + " ".join(f"{cell(runs[name]):>36s}" for name, _ in hosts)
                if len(hosts) == 2:
                    medians = [statistics.median(w for w, _, _ in runs[name]) for name, _ in hosts]
                    line += f"  {medians[1] / medians[0]:6.2f}"
                print(line + f"  {before} / {after}", flush=True)


if __name__ == "__main__":
    main()
