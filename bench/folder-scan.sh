#!/usr/bin/env bash
# A music folder as the library, timed with whole runs of sonello-cli over a
# generated folder of 10,000 short files in mixed formats (MP3, AAC and ALAC
# M4A, AIFF, FLAC, Ogg Vorbis) in 100 album folders:
#  1. the first scan (`library --folder`): its tag reading in files per second
#     on 2 threads. Target: at least 2,000.
#  2. a rescan with nothing changed: wall seconds. Target: at most 1.
#  3. the first `process` over the folder (figures only).
#  4. a second `process`: it writes nothing, in tracks per second. Target: at
#     least 2,000. It reads the tags of the files the first one wrote into
#     again; later runs (also printed) take them from the cache.
#
# The machine may be shared and busy: every figure is the best of the
# repeats, and the load average is printed with them.
#
# Usage: bench/folder-scan.sh [BUILD_DIR]   (default build/release)
# BENCH_FILES=N changes the number of files (default 10000);
# BENCH_REPEAT=N takes the best of N runs of the scans (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
BUILD=${1:-build/release}
FILES=${BENCH_FILES:-10000}
REPEAT=${BENCH_REPEAT:-3}
BENCH=build/bench-folder

if [ ! -x "$BUILD/sonello-cli" ]; then
  echo "== Building sonello-cli (Release) in $BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSONELLO_TESTS=OFF -DSONELLO_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j2 --target sonello-cli >/dev/null
fi
CLI=$(realpath "$BUILD/sonello-cli")

# Wall seconds of one command; its output goes to $BENCH/last-stdout.txt.
timed() {
  local start end
  start=$(date +%s.%N)
  "$@" >"$BENCH/last-stdout.txt" 2>"$BENCH/last-stderr.txt" || {
    local status=$?
    # process ends with 1 when a file failed; none of these may fail.
    echo "failed ($status): $*" >&2; tail -20 "$BENCH/last-stderr.txt" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
value_after() { sed -n "s/^$1 *\([0-9.]*\).*/\1/p" "$BENCH/last-stdout.txt" | head -1; }
expect() {  # the output must say what the figures claim
  grep -Eq "$1" "$BENCH/last-stdout.txt" || { echo "unexpected output (wanted /$1/):" >&2; cat "$BENCH/last-stdout.txt" >&2; exit 1; }
}
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }

mkdir -p "$BENCH"
echo "== $(nproc) processors, load average $(cut -d' ' -f1-3 /proc/loadavg) (the machine may be shared)"

# Six seed files, then copies of them under their own names: reading a copy's
# tags costs what reading any file of its format costs.
SEEDS=$BENCH/seeds
mkdir -p "$SEEDS"
seed() {  # name ffmpeg-options
  [ -s "$SEEDS/$1" ] || ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=0.3" -ac 2 -ar 44100 $2 \
    -metadata title="Seed $1" -metadata artist="Bench Artist" -metadata album_artist="Bench Artist" \
    -metadata album="Bench Album" -metadata track=1/10 -metadata date=2020 -metadata genre=Test "$SEEDS/$1"
}
seed a.mp3 "-c:a libmp3lame -b:a 128k"
seed b.m4a "-c:a aac -b:a 128k"
seed c.m4a "-c:a alac"
seed d.aiff "-c:a pcm_s16be -write_id3v2 1"
seed e.flac "-c:a flac"
seed f.ogg "-c:a libvorbis"

make_folder() {  # folder
  rm -rf "$1"
  python3 - "$SEEDS" "$1" "$FILES" <<'EOF'
import os, shutil, sys
seeds, folder, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
names = sorted(os.listdir(seeds))
for i in range(count):
    album = os.path.join(folder, "Artist %02d" % (i // 1000), "Album %03d" % (i // 100))
    if i % 100 == 0:
        os.makedirs(album, exist_ok=True)
    seed = names[i % len(names)]
    shutil.copyfile(os.path.join(seeds, seed), os.path.join(album, "%05d track%s" % (i, os.path.splitext(seed)[1])))
EOF
}

MUSIC=$BENCH/music
echo "== A folder of $FILES files in $MUSIC"
best_rate="" best_first="" best_rescan=""
for ((i = 0; i < REPEAT; i++)); do
  make_folder "$MUSIC"
  rm -rf "$BENCH/state"
  wall=$(timed "$CLI" library --folder "$MUSIC" --state-dir "$BENCH/state")
  expect "^tracks: $FILES\$"
  expect "^tags read: $FILES "
  tags=$(sed -n 's/^loading time: .*(reading tags \([0-9.]*\) s)/\1/p' "$BENCH/last-stdout.txt")
  rate=$(awk -v n="$FILES" -v s="$tags" 'BEGIN { printf "%.0f", n / s }')
  best_rate=$(awk -v a="$rate" -v b="$best_rate" 'BEGIN { print (b == "" || a > b) ? a : b }')
  best_first=$(min "$wall" "$best_first")
  wall=$(timed "$CLI" library --folder "$MUSIC" --state-dir "$BENCH/state")
  expect "^tags read: 0 "
  best_rescan=$(min "$wall" "$best_rescan")
done
echo "first scan: $best_first s in all; tag reading $best_rate files/s (target >= 2000)"
echo "rescan, nothing changed: $best_rescan s (target <= 1)"

wall=$(timed "$CLI" process --quiet --folder "$MUSIC" --state-dir "$BENCH/state")
expect "^$FILES tracks: $FILES analysed, 0 skipped as still valid, [0-9]+ adjusted, [0-9]+ unchanged, 0 failed"
echo "first process: $wall s, $(awk -v n="$FILES" -v s="$wall" 'BEGIN { printf "%.0f", n / s }') tracks/s"

# The first process wrote into the files, so the second one reads their tags
# again; later ones take them from the cache.
wall=$(timed "$CLI" process --quiet --folder "$MUSIC" --state-dir "$BENCH/state")
expect "^$FILES tracks: 0 analysed, $FILES skipped as still valid, 0 adjusted, $FILES unchanged, 0 failed"
echo "second process, nothing to write (tags read again): $wall s," \
  "$(awk -v n="$FILES" -v s="$wall" 'BEGIN { printf "%.0f", n / s }') tracks/s (target >= 2000)"
best_later=""
for ((i = 0; i < REPEAT; i++)); do
  wall=$(timed "$CLI" process --quiet --folder "$MUSIC" --state-dir "$BENCH/state")
  expect "^$FILES tracks: 0 analysed, $FILES skipped as still valid, 0 adjusted, $FILES unchanged, 0 failed"
  best_later=$(min "$wall" "$best_later")
done
echo "later processes, nothing to write (tags from the cache): $best_later s," \
  "$(awk -v n="$FILES" -v s="$best_later" 'BEGIN { printf "%.0f", n / s }') tracks/s"
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
