#!/usr/bin/env bash
# Peak resident memory of `sonello-cli analyze` on a 60-minute file against a
# 1-minute file of the same kind (MP3 and AAC in M4A, 44100 Hz stereo): the
# decoder holds two 65536-sample buffers and what FFmpeg needs, never the
# track. Target: the 60-minute figure within 10 % of the 1-minute one.
#
# Usage: bench/analyze-memory.sh [BUILD_DIR]   (default build/release)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
BUILD=${1:-build/release}
CORPUS=build/bench-corpus/memory

if [ ! -x "$BUILD/sonello-cli" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSONELLO_TESTS=OFF -DSONELLO_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target sonello-cli >/dev/null
fi
CLI=$BUILD/sonello-cli
mkdir -p "$CORPUS"
for minutes in 1 60; do
  src="anoisesrc=color=pink:amplitude=0.3:sample_rate=44100:duration=$((minutes * 60))"
  [ -s "$CORPUS/$minutes.mp3" ] || ffmpeg -nostdin -v error -f lavfi -i "$src" -ac 2 -c:a libmp3lame -b:a 128k "$CORPUS/$minutes.mp3"
  [ -s "$CORPUS/$minutes.m4a" ] || ffmpeg -nostdin -v error -f lavfi -i "$src" -ac 2 -c:a aac -b:a 128k "$CORPUS/$minutes.m4a"
done

peak_kb() { /usr/bin/time -v "$CLI" analyze --jobs 1 "$1" 2>&1 >/dev/null | awk -F': ' '/Maximum resident set size/ { print $2 }'; }
printf "%-6s %14s %14s %8s\n" format "1 min (KB)" "60 min (KB)" ratio
for ext in mp3 m4a; do
  short=$(peak_kb "$CORPUS/1.$ext")
  long=$(peak_kb "$CORPUS/60.$ext")
  printf "%-6s %14s %14s %8s\n" "$ext" "$short" "$long" "$(echo "scale=3; $long / $short" | bc -l)"
done
printf "(target: ratio <= 1.10)\n"
