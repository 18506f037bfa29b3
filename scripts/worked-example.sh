#!/usr/bin/env bash
# Runs the README's worked example exactly as written there: the first indented block of
# commands after the heading "## A worked example", from the checkout, stopping at the first
# command that fails. With a folder as argument, the host built there runs in place of the
# release build's (the block's build/release/bin).
set -euo pipefail
cd "$(dirname "$0")/.."
bin=${1:-build/release/bin}

commands=$(awk '
  /^## A worked example/ { inside = 1; next }
  inside && /^## / { exit }
  inside && /^    / { print substr($0, 5); started = 1; next }
  inside && started && !/^$/ { exit }
  inside && started { print }' README.md)
if [ -z "$commands" ]; then
  echo "worked-example.sh: README.md holds no worked example" >&2
  exit 1
fi
bash -euo pipefail -v -c "${commands//build\/release\/bin/$bin}"
