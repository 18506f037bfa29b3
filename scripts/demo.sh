#!/usr/bin/env bash
# The main job: sets up the machine, builds the release configuration and runs the host on the
# bundled sample data (Debian's insighttoolkit5-examples MR images).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release -j "$(nproc)"

host=build/release/bin/quorvane
data=/usr/share/doc/insighttoolkit5-examples/examples/Data
out=${1:-results}

echo "== plug-ins"
"$host" plugins
echo "== algorithms for the sample MR volume $data/BrainProtonDensity3Slices.mha"
"$host" algorithms "$data/BrainProtonDensity3Slices.mha"
mkdir -p "$out"
echo "== results in $out/"
