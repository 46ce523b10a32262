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
# The machine may be shared: every command is given in wall and CPU (user +
# system) seconds, the ratios are computed on both, the commands compared run
# interleaved and the best of the repeats counts, so that load from elsewhere
# affects both sides alike.
#
# Usage: bench/process-throughput.sh [BUILD_DIR]   (default build/release)
# BENCH_REPEAT=N takes the best of N runs of each (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
BUILD=${1:-build/release}
REPEAT=${BENCH_REPEAT:-3}
BENCH=build/bench-process

if [ ! -x "$BUILD/sonello-cli" ]; then
  echo "== Building sonello-cli (Release) in $BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSONELLO_TESTS=OFF -DSONELLO_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j2 --target sonello-cli >/dev/null
fi
CLI=$(realpath "$BUILD/sonello-cli")

# Wall and CPU seconds of one command: "wall cpu". Its output is kept in
# $BENCH/last-stdout.txt and $BENCH/last-stderr.txt.
timed() {
  local times
  times=$(mktemp)
  /usr/bin/time -o "$times" -f "%e %U %S" "$@" >"$BENCH/last-stdout.txt" 2>"$BENCH/last-stderr.txt" || {
    echo "failed: $*" >&2; tail -20 "$BENCH/last-stderr.txt" >&2; rm -f "$times"; exit 1; }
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

# The summary line of the last run must match the pattern, or the figures
# would not measure what they claim to.
expect_summary() {  # extended regular expression
  if ! grep -Eq "$1" "$BENCH/last-stdout.txt"; then
    echo "unexpected summary (wanted /$1/):" >&2
    cat "$BENCH/last-stdout.txt" >&2
    exit 1
  fi
}

mkdir -p "$BENCH"
echo "== $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg)"
echo "== Corpus: 200 tracks of 18 s in $BENCH/hour (made on first use)"
bench/make-audio-library.py "$BENCH/hour" --tracks 200 --seconds 18 >/dev/null
mapfile -t FILES < <(ls "$BENCH"/hour/*.mp3 "$BENCH"/hour/*.m4a "$BENCH"/hour/*.aiff)
cat "${FILES[@]}" >/dev/null  # decoding is measured, not the disk
AUDIO=$("$CLI" analyze --decode-only --jobs 2 "${FILES[@]}" |
        awk -F'\t' '{ sub(/ s$/, "", $3); t += $3 } END { printf "%.1f", t }')
echo "   ${#FILES[@]} files, $AUDIO s of audio"

best_process="" best_process_cpu="" best_decode="" best_decode_cpu="" best_rg="" best_rg_cpu=""
best_measure="" best_measure_cpu=""
for ((i = 0; i < REPEAT; i++)); do
  library=$(fresh_copy "$BENCH/hour" "$BENCH/run" 200 18)
  read -r wall cpu < <(timed "$CLI" process --library "$library" --state-dir "$BENCH/run.state")
  expect_summary "^200 tracks: 200 analysed, 0 skipped as still valid, 200 adjusted, 0 unchanged, 0 failed"
  if better "$wall" "$best_process"; then best_process=$wall; fi
  if better "$cpu" "$best_process_cpu"; then best_process_cpu=$cpu; fi

  read -r wall cpu < <(timed "$CLI" analyze --jobs 2 "${FILES[@]}")
  if better "$wall" "$best_measure"; then best_measure=$wall; fi
  if better "$cpu" "$best_measure_cpu"; then best_measure_cpu=$cpu; fi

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
    -v r="$best_rg" -v rc="$best_rg_cpu" -v m="$best_measure" -v mc="$best_measure_cpu" 'BEGIN {
  printf "   %-46s %8s %8s %11s %11s\n", "", "wall s", "cpu s", "audio s/s", "per cpu s"
  printf "   %-46s %8.2f %8.2f %11.1f %11.1f\n", "sonello-cli process", p, pc, audio / p, audio / pc
  printf "   %-46s %8.2f %8.2f %11.1f %11.1f\n", "(a) sonello-cli analyze --decode-only --jobs 2", d, dc, audio / d, audio / dc
  printf "   %-46s %8.2f %8.2f %11.1f %11.1f\n", "(b) ffmpeg -af replaygain, 2 at a time", r, rc, audio / r, audio / rc
  printf "   %-46s %8.2f %8.2f %11.1f %11.1f\n", "(for reference) sonello-cli analyze --jobs 2", m, mc, audio / m, audio / mc
  printf "   process / (a): %.2f by wall time, %.2f by CPU time (target >= 0.70)\n", d / p, dc / pc
  printf "   process / (b): %.2f by wall time, %.2f by CPU time (target >= 2)\n", r / p, rc / pc
}'

echo "== 2. A second process over 2,000 tracks whose results are valid"
bench/make-audio-library.py "$BENCH/many" --tracks 2000 --seconds 1 --jobs 2 --distinct 42 >/dev/null
library=$(fresh_copy "$BENCH/many" "$BENCH/many-run" 2000 1)
# The first run analyses and tags.
read -r wall cpu < <(timed "$CLI" process --library "$library" --state-dir "$BENCH/many-run.state")
expect_summary "^2000 tracks: 2000 analysed, .* 0 failed"
echo "   first run: $wall s wall, $cpu s cpu"
best="" bestcpu=""
for ((i = 0; i < REPEAT; i++)); do
  read -r wall cpu < <(timed "$CLI" process --library "$library" --state-dir "$BENCH/many-run.state")
  expect_summary "^2000 tracks: 0 analysed, 2000 skipped as still valid, 0 adjusted, 2000 unchanged, 0 failed"
  if better "$wall" "$best"; then best=$wall; fi
  if better "$cpu" "$bestcpu"; then bestcpu=$cpu; fi
done
awk -v w="$best" -v c="$bestcpu" 'BEGIN {
  printf "   second run: %.2f s wall, %.2f s cpu: %.0f tracks/s by wall time, %.0f by CPU time (target >= 2000)\n",
         w, c, 2000 / w, 2000 / c }'
