#!/usr/bin/env bash
# The main job: sets up the machine, builds the release configuration and runs the host on the
# bundled sample data (Debian's insighttoolkit5-examples MR images): the graph-based segmentation
# of the brain in a T1 volume from the seed label map kept in data/seeds/, and a picture of its
# middle axial slice with the outline of the segmented brain drawn over it by the GL layer.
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

image=$data/KmeansTest_T1UCharRaw.nii.gz
seeds=data/seeds/KmeansTest_T1-brain-seeds.mha
echo "== graph-based segmentation of the brain in $image (seeds: $seeds)"
# The host prints how long loading, computing and writing took and every file it wrote: the
# accepted label map (1 brain, 2 elsewhere), the probability map and the brain surface (PLY).
"$host" run Seg.GraphBasedSegmentation "$image" --labels "$seeds" \
  --set "Auto-Accept Segmentation=1" --set "Export Probability=1" \
  --set "Export Mesh=1" --set "Export Smoothness=6" --set "Export Resolution=2" \
  --out "$out" --quiet
echo "== middle axial slice of $image with the outline of the brain (label 1)"
"$host" slice "$image" --labels "$out/KmeansTest_T1-brain-seeds.mha" --label 1 --axis 2 --scale 2 \
  --png "$out/brain-outline-axial.png"
ls -l "$out"
