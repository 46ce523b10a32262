#!/usr/bin/env bash
# The window's figures (Release, offscreen), beside the command line's:
#  1. A generated library of TRACKS tracks (default 50,000): launch and end of
#     loading to the first paint of the default group (limits 2 s and 0.5 s),
#     sorting by each column (0.3 s), a keystroke in the search field (0.1 s),
#     scrolling one page (16 ms); the window's peak memory against
#     `sonello-cli albums` on the same library (limit 1.5 x).
#  2. The process benchmark's library (200 untagged tracks, one hour of
#     audio): a Start in the window against `sonello-cli process`, whole runs,
#     wall and CPU seconds (limit: at least 0.95 of the command line's
#     throughput), and their peak memory.
#
# The machine may be shared: each figure comes with its CPU time, the two
# programs run interleaved, and the best of the repeats counts.
#
# Usage: bench/window-speed.sh [TRACKS]      BENCH_REPEAT=N (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
export CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
tracks=${1:-50000}
REPEAT=${BENCH_REPEAT:-3}
BUILD=build/release
BENCH=build/bench-process   # shared with process-throughput.sh: the audio is made once

cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSONELLO_TESTS=OFF -DSONELLO_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target bench_gui_WindowBench sonello-cli >/dev/null
WINDOW=$(realpath "$BUILD/src/gui/bench_gui_WindowBench")
CLI=$(realpath "$BUILD/sonello-cli")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# Preferences, state and logs of their own, the same for both programs.
export XDG_CONFIG_HOME=$work/config XDG_DATA_HOME=$work/data XDG_STATE_HOME=$work/state-home
unset SONELLO_LIBRARY

# Runs a command; prints "wall cpu peak-kB", keeps its output in $work/out.
timed() {
  /usr/bin/time -o "$work/time" -f "%e %U %S %M" "$@" >"$work/out" 2>"$work/err" || {
    echo "failed: $*" >&2; tail -20 "$work/err" >&2; exit 1; }
  tail -1 "$work/time" | awk '{ printf "%s %.2f %s\n", $1, $2 + $3, $4 }'
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

echo "== $(nproc) processors; $(uptime)"

echo "== 1. The window on $tracks generated tracks (best of $REPEAT)"
# The library of library-load.sh: every track in the music playlist.
CORPUS=build/bench-corpus/library
LIBRARY=$CORPUS/library-$tracks.xml
if [ ! -s "$LIBRARY" ]; then
  mkdir -p "$CORPUS"
  python3 bench/make-library.py "$CORPUS/plain.xml" --tracks "$tracks"
  python3 bench/add-music-playlist.py "$CORPUS/plain.xml" "$LIBRARY"
  rm -f "$CORPUS/plain.xml"
fi
cp "$LIBRARY" "$work/library.xml"
: >"$work/figures"
best_wmem="" best_cmem="" best_cwall=""
for ((i = 0; i < REPEAT; i++)); do
  rm -rf "$work/state" "$work/config" "$work/data" "$work/state-home"
  read -r wall cpu mem < <(timed "$WINDOW" --library "$work/library.xml" --state-dir "$work/state")
  cat "$work/out" >>"$work/figures"
  [ "$i" = 0 ] && sed 's/^/   run 1: /' "$work/out"
  best_wmem=$(min "$mem" "$best_wmem")
  read -r wall cpu mem < <(timed "$CLI" albums --library "$work/library.xml" --state-dir "$work/state")
  best_cmem=$(min "$mem" "$best_cmem")
  best_cwall=$(min "$wall" "$best_cwall")
done
# The best of each figure: the first number after the label.
awk -F': ' '/ s \(cpu| ms \(cpu/ {
    split($2, v, " "); label = $1
    if (!(label in best) || v[1] + 0 < best[label] + 0) { best[label] = v[1]; line[label] = $2 }
    if (!(label in order)) { order[label] = ++n; names[n] = label }
  } END { for (i = 1; i <= n; i++) printf "   best: %s: %s\n", names[i], line[names[i]] }' "$work/figures"
awk -v w="$best_wmem" -v c="$best_cmem" -v cw="$best_cwall" 'BEGIN {
  printf "   peak memory: window %.0f MB, sonello-cli albums %.0f MB (%.1f s): %.2f x (limit 1.5 x)\n",
         w / 1024, c / 1024, cw, w / c }'

echo "== 2. Processing the process benchmark's hour of audio: a Start in the window vs sonello-cli process (best of $REPEAT)"
bench/make-audio-library.py "$BENCH/hour" --tracks 200 --seconds 18 >/dev/null
fresh_copy() {  # run-folder: an untagged copy with its library file; prints the library's path
  rm -rf "$1" "$1.state" "$work/config" "$work/data" "$work/state-home"
  mkdir -p "$1" "$1.state"
  cp "$BENCH"/hour/*.mp3 "$BENCH"/hour/*.m4a "$BENCH"/hour/*.aiff "$1"/
  bench/make-audio-library.py "$1" --tracks 200 --seconds 18
}
cat "$BENCH"/hour/* >/dev/null  # decoding is measured, not the disk
bw="" bwc="" bwm="" bc="" bcc="" bcm=""
for ((i = 0; i < REPEAT; i++)); do
  library=$(fresh_copy "$work/run")
  read -r wall cpu mem < <(timed "$WINDOW" --process --library "$library" --state-dir "$work/run.state")
  grep -q "^processed: 200 of 200" "$work/out" || { echo "the window's run did not process every track:" >&2; cat "$work/out" >&2; exit 1; }
  [ "$i" = 0 ] && sed 's/^/   window run 1: /' "$work/out"
  bw=$(min "$wall" "$bw"); bwc=$(min "$cpu" "$bwc"); bwm=$(min "$mem" "$bwm")

  library=$(fresh_copy "$work/run")
  read -r wall cpu mem < <(timed "$CLI" process --library "$library" --state-dir "$work/run.state")
  grep -Eq "^200 tracks: 200 analysed, .* 200 adjusted, .* 0 failed" "$work/out" || {
    echo "unexpected summary of sonello-cli process:" >&2; cat "$work/out" >&2; exit 1; }
  bc=$(min "$wall" "$bc"); bcc=$(min "$cpu" "$bcc"); bcm=$(min "$mem" "$bcm")
done
awk -v w="$bw" -v wc="$bwc" -v wm="$bwm" -v c="$bc" -v cc="$bcc" -v cm="$bcm" 'BEGIN {
  printf "   %-22s %8s %8s %9s\n", "", "wall s", "cpu s", "peak MB"
  printf "   %-22s %8.2f %8.2f %9.0f\n", "window (Start)", w, wc, wm / 1024
  printf "   %-22s %8.2f %8.2f %9.0f\n", "sonello-cli process", c, cc, cm / 1024
  printf "   window throughput / command line: %.2f by wall time, %.2f by CPU time (limit >= 0.95)\n", c / w, cc / wc
  printf "   peak memory window / command line: %.2f x\n", wm / cm }'
echo "== $(uptime)"
