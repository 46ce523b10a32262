#!/usr/bin/env bash
# Whole runs of `sonello-cli process`, side by side:
#  1. A generated library of 200 untagged tracks (one hour of audio: MP3, M4A
#     and AIFF at 44100 and 48000 Hz) on 2 workers, in seconds of audio per
#     second of wall time, against
#       (a) the same program decoding only (`analyze --decode-only --jobs 2`),
#           the floor of this design, and
#       (b) ffmpeg's replaygain filter, one ffmpeg per file, 2 at a time (what
#           a user would otherwise script, without even writing a tag).
#     Targets: at least 0.70 of (a), at least 2x (b).
#  2. A second `process` over an unchanged library of 2,000 tracks whose
#     results are all valid: tracks per second. Target: at least 2,000.
#
# Usage: bench/process-throughput.sh [BUILD_DIR]   (default build/release)
# BENCH_REPEAT=N takes the best of N runs of each (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
BUILD=${1:-build/release}
REPEAT=${BENCH_REPEAT:-2}
BENCH=build/bench-process

if [ ! -x "$BUILD/sonello-cli" ]; then
  echo "== Building sonello-cli (Release) in $BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSONELLO_TESTS=OFF -DSONELLO_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target sonello-cli >/dev/null
fi
CLI=$(realpath "$BUILD/sonello-cli")

# Wall and CPU seconds of one command: "wall cpu".
timed() {
  local times
  times=$(mktemp)
  /usr/bin/time -o "$times" -f "%e %U %S" "$@" >/dev/null 2>"$BENCH/last-stderr.txt" || {
    echo "failed: $*" >&2; cat "$BENCH/last-stderr.txt" >&2; rm -f "$times"; exit 1; }
  tail -1 "$times" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }'
  rm -f "$times"
}
better() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(b == "" || a < b) }'; }

# A fresh, untagged copy of the pristine audio with its library file and an
# empty state folder; prints the library file's path.
fresh_copy() {  # pristine-folder run-folder tracks seconds
  rm -rf "$2" "$2.state"
  mkdir -p "$2" "$2.state"
  cp "$1"/*.mp3 "$1"/*.m4a "$1"/*.aiff "$2"/
  bench/make-audio-library.py "$2" --tracks "$3" --seconds "$4"
}

process() {  # library state-folder
  "$CLI" process --library "$1" --state-dir "$2"
}

mkdir -p "$BENCH"
echo "== Corpus: 200 tracks of 18 s in $BENCH/hour (made on first use)"
bench/make-audio-library.py "$BENCH/hour" --tracks 200 --seconds 18 >/dev/null
mapfile -t FILES < <(ls "$BENCH"/hour/*.mp3 "$BENCH"/hour/*.m4a "$BENCH"/hour/*.aiff)
cat "${FILES[@]}" >/dev/null  # decoding is measured, not the disk
AUDIO=$("$CLI" analyze --decode-only --jobs 2 "${FILES[@]}" |
        awk -F'\t' '{ sub(/ s$/, "", $3); t += $3 } END { printf "%.1f", t }')
echo "   ${#FILES[@]} files, $AUDIO s of audio"

best_process="" best_process_cpu="" best_decode="" best_decode_cpu="" best_rg="" best_rg_cpu=""
for ((i = 0; i < REPEAT; i++)); do
  library=$(fresh_copy "$BENCH/hour" "$BENCH/run" 200 18)
  read -r wall cpu < <(timed process "$library" "$BENCH/run.state")
  if better "$wall" "$best_process"; then best_process=$wall; fi
  if better "$cpu" "$best_process_cpu"; then best_process_cpu=$cpu; fi

  read -r wall cpu < <(timed "$CLI" analyze --decode-only --jobs 2 "${FILES[@]}")
  if better "$wall" "$best_decode"; then best_decode=$wall; fi
  if better "$cpu" "$best_decode_cpu"; then best_decode_cpu=$cpu; fi

  read -r wall cpu < <(timed sh -c 'printf "%s\0" "$@" |
      xargs -0 -P2 -I{} ffmpeg -nostdin -hide_banner -nostats -i {} -af replaygain -f null - 2>/dev/null' sh "${FILES[@]}")
  if better "$wall" "$best_rg"; then best_rg=$wall; fi
  if better "$cpu" "$best_rg_cpu"; then best_rg_cpu=$cpu; fi
done

echo "== 1. Processing an untagged hour of audio, 2 workers (best of $REPEAT)"
awk -v audio="$AUDIO" -v p="$best_process" -v pc="$best_process_cpu" -v d="$best_decode" -v dc="$best_decode_cpu" \
    -v r="$best_rg" -v rc="$best_rg_cpu" 'BEGIN {
  printf "   %-44s %8s %8s %10s\n", "", "wall s", "cpu s", "audio s/s"
  printf "   %-44s %8.2f %8.2f %10.1f\n", "sonello-cli process", p, pc, audio / p
  printf "   %-44s %8.2f %8.2f %10.1f\n", "(a) sonello-cli analyze --decode-only", d, dc, audio / d
  printf "   %-44s %8.2f %8.2f %10.1f\n", "(b) ffmpeg -af replaygain, 2 at a time", r, rc, audio / r
  printf "   process / (a): %.2f (target >= 0.70; by CPU time %.2f)\n", d / p, dc / pc
  printf "   process / (b): %.2f (target >= 2; by CPU time %.2f)\n", r / p, rc / pc
}'

echo "== 2. A second process over 2,000 tracks whose results are valid"
bench/make-audio-library.py "$BENCH/many" --tracks 2000 --seconds 1 --jobs 2 >/dev/null
library=$(fresh_copy "$BENCH/many" "$BENCH/many-run" 2000 1)
timed process "$library" "$BENCH/many-run.state" >/dev/null  # the first run analyses and tags
best="" bestcpu=""
for ((i = 0; i < REPEAT; i++)); do
  read -r wall cpu < <(timed process "$library" "$BENCH/many-run.state")
  if better "$wall" "$best"; then best=$wall; fi
  if better "$cpu" "$bestcpu"; then bestcpu=$cpu; fi
done
awk -v w="$best" -v c="$bestcpu" 'BEGIN {
  printf "   %.2f s wall, %.2f s cpu: %.0f tracks/s (target >= 2000)\n", w, c, 2000 / w }'
