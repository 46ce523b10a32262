#!/usr/bin/env bash
# A music folder as the library, timed with whole runs of sonello-cli over a
# generated folder of 10,000 short files in mixed formats (MP3, AAC and ALAC
# M4A, AIFF, FLAC, Ogg Vorbis) in 100 album folders:
#  1. the first scan (`library --folder`): its tag reading in files per second
#     on 2 threads. Target: at least 2,000.
#  2. a rescan with nothing changed: wall seconds. Target: at most 1.
#  3. the first `process` over the folder, against the same program decoding
#     only (`analyze --decode-only --jobs 2` over the same files), the floor
#     of this design. Target: at least 0.70 of the floor.
#  4. a second `process`: it writes nothing and reads no tags (the first one
#     told the cache about the files it wrote), in tracks per second.
#     Target: at least 2,000.
#
# The machine may be shared and busy: every figure is the best of the
# repeats, and the load average is printed with them.
#
# Usage: bench/folder-scan.sh [BUILD_DIR]   (default build/release)
# BENCH_FILES=N changes the number of files (default 10000);
# BENCH_REPEAT=N takes the best of N runs of the scans (default 3);
# BENCH_SECONDS=S makes each file S seconds long (default 0.3, which prices
# the scans; the process benchmark's tracks are 18 s long, and the first
# process compares with the decode floor as it does there at that length).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
BUILD=${1:-build/release}
FILES=${BENCH_FILES:-10000}
REPEAT=${BENCH_REPEAT:-3}
SECONDS_EACH=${BENCH_SECONDS:-0.3}
BENCH=build/bench-folder
# Seeds of another length are kept apart.
[ "$SECONDS_EACH" = 0.3 ] || BENCH=build/bench-folder-$SECONDS_EACH

if [ ! -x "$BUILD/sonello-cli" ]; then
  echo "== Building sonello-cli (Release) in $BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSONELLO_TESTS=OFF -DSONELLO_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j2 --target sonello-cli >/dev/null
fi
CLI=$(realpath "$BUILD/sonello-cli")

# Wall and CPU (user + system) seconds of one command: "wall cpu"; its
# output goes to $BENCH/last-stdout.txt.
timed() {
  local times="$BENCH/last-times.txt"
  /usr/bin/time -o "$times" -f "%e %U %S" "$@" >"$BENCH/last-stdout.txt" 2>"$BENCH/last-stderr.txt" || {
    local status=$?
    # process ends with 1 when a file failed; none of these may fail.
    echo "failed ($status): $*" >&2; tail -20 "$BENCH/last-stderr.txt" >&2; exit 1; }
  tail -1 "$times" | awk '{ printf "%s %.2f\n", $1, $2 + $3 }'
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
  [ -s "$SEEDS/$1" ] || ffmpeg -nostdin -v error -y -f lavfi -i "sine=f=440:d=$SECONDS_EACH" -ac 2 -ar 44100 $2 \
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
echo "== A folder of $FILES files of $SECONDS_EACH s each in $MUSIC"
best_rate="" best_first="" best_first_cpu="" best_rescan="" best_rescan_cpu=""
for ((i = 0; i < REPEAT; i++)); do
  make_folder "$MUSIC"
  rm -rf "$BENCH/state"
  read -r wall cpu < <(timed "$CLI" library --folder "$MUSIC" --state-dir "$BENCH/state")
  expect "^tracks: $FILES\$"
  expect "^tags read: $FILES "
  tags=$(sed -n 's/^loading time: .*(reading tags \([0-9.]*\) s)/\1/p' "$BENCH/last-stdout.txt")
  rate=$(awk -v n="$FILES" -v s="$tags" 'BEGIN { printf "%.0f", n / s }')
  best_rate=$(awk -v a="$rate" -v b="$best_rate" 'BEGIN { print (b == "" || a > b) ? a : b }')
  best_first=$(min "$wall" "$best_first"); best_first_cpu=$(min "$cpu" "$best_first_cpu")
  read -r wall cpu < <(timed "$CLI" library --folder "$MUSIC" --state-dir "$BENCH/state")
  expect "^tags read: 0 "
  best_rescan=$(min "$wall" "$best_rescan"); best_rescan_cpu=$(min "$cpu" "$best_rescan_cpu")
done
echo "first scan: $best_first s wall, $best_first_cpu s cpu in all; tag reading $best_rate files/s (target >= 2000)"
echo "rescan, nothing changed: $best_rescan s wall, $best_rescan_cpu s cpu (target <= 1)"

# The floor: decoding every file and nothing else, on 2 threads, from the
# page cache like the process runs.
mapfile -t AUDIO_FILES < <(find "$MUSIC" -type f | sort)
cat "${AUDIO_FILES[@]}" >/dev/null
best_decode="" best_decode_cpu=""
for ((i = 0; i < REPEAT; i++)); do
  read -r wall cpu < <(timed "$CLI" analyze --decode-only --jobs 2 "${AUDIO_FILES[@]}")
  best_decode=$(min "$wall" "$best_decode"); best_decode_cpu=$(min "$cpu" "$best_decode_cpu")
done

read -r wall cpu < <(timed "$CLI" process --quiet --folder "$MUSIC" --state-dir "$BENCH/state")
expect "^$FILES tracks: $FILES analysed, 0 skipped as still valid, [0-9]+ adjusted, [0-9]+ unchanged, 0 failed"
echo "first process: $wall s wall, $cpu s cpu, $(awk -v n="$FILES" -v s="$wall" 'BEGIN { printf "%.0f", n / s }') tracks/s"
echo "decode only (analyze --decode-only --jobs 2, best of $REPEAT): $best_decode s wall, $best_decode_cpu s cpu"
awk -v p="$wall" -v pc="$cpu" -v d="$best_decode" -v dc="$best_decode_cpu" 'BEGIN {
  printf "first process / decode-only floor: %.2f by wall time, %.2f by CPU time (target >= 0.70)\n", d / p, dc / pc }'

# The first process told the cache about the files it wrote: no tags are
# read again, nothing is written.
best_later="" best_later_cpu=""
for ((i = 0; i < REPEAT; i++)); do
  read -r wall cpu < <(timed "$CLI" process --quiet --folder "$MUSIC" --state-dir "$BENCH/state")
  expect "^$FILES tracks: 0 analysed, $FILES skipped as still valid, 0 adjusted, $FILES unchanged, 0 failed"
  best_later=$(min "$wall" "$best_later"); best_later_cpu=$(min "$cpu" "$best_later_cpu")
done
echo "second process, nothing to write: $best_later s wall, $best_later_cpu s cpu," \
  "$(awk -v n="$FILES" -v s="$best_later" 'BEGIN { printf "%.0f", n / s }') tracks/s (target >= 2000)"
read -r wall cpu < <(timed "$CLI" library --folder "$MUSIC" --state-dir "$BENCH/state")
expect "^tags read: 0 "
echo "rescan after the processes: no tags read, $wall s wall"
echo "== load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
