#!/usr/bin/env bash
# The main job: sets up the machine, builds the release configuration and runs the host on the
# bundled sample data: the plug-ins it loads, then the README's worked example on a T1 brain
# volume (Debian's insighttoolkit5-examples) with the seed label map kept in data/seeds/: the
# random walker and the watershed from the seeds, a mesh and statistics of the brain, and a
# picture of a coronal slice with the brain's outline drawn over it by the GL layer. The results
# go to results/.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

echo "== plug-ins"
build/release/bin/quorvane plugins
echo "== the README's worked example"
bash scripts/worked-example.sh
echo "== results"
ls -l results/*
