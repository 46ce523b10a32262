#!/usr/bin/env bash
# The window's figures on a generated 50,000-track library (Release, offscreen).
#     bench/window-speed.sh [TRACKS]
set -euo pipefail
cd "$(dirname "$0")/.."
export CCACHE_BASEDIR=$PWD
tracks=${1:-50000}
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DSONELLO_TESTS=OFF -DSONELLO_BENCH=ON >/dev/null
cmake --build build/release -j2 --target bench_gui_WindowBench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 bench/make-library.py "$work/library.xml" --tracks "$tracks"
echo "== window, $tracks tracks"
/usr/bin/time -f "peak memory: %M kB" build/release/bench_gui_WindowBench --library "$work/library.xml" --state-dir "$work/state"
