#!/usr/bin/env bash
# Loading a library file of 50,000 tracks, all in an audio playlist (with
# album playlists of other kinds around it), by `sonello-cli library` against
# Python's plistlib.load plus a walk over the audio playlists' items on the
# same file. Wall time (best of RUNS) and peak resident memory.
# Targets: at least 5 times faster; peak memory at most 3 times the file size.
#
# Usage: bench/library-load.sh [BUILD_DIR] [TRACKS] [RUNS]   (default build/release 50000 3)
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C.UTF-8 LANGUAGE=en
BUILD=${1:-build/release}
TRACKS=${2:-50000}
RUNS=${3:-3}
CORPUS=build/bench-corpus/library
CLI=$BUILD/sonello-cli
[ -x "$CLI" ] || { echo "build $CLI first (Release)" >&2; exit 1; }
mkdir -p "$CORPUS"
FILE=$CORPUS/library-$TRACKS.xml

if [ ! -s "$FILE" ]; then
  python3 bench/make-library.py "$CORPUS/plain.xml" --tracks "$TRACKS"
  python3 bench/add-music-playlist.py "$CORPUS/plain.xml" "$FILE"
  rm -f "$CORPUS/plain.xml"
fi
SIZE_KB=$(( $(stat -c %s "$FILE") / 1024 ))

PY_WALK='
import plistlib, sys
with open(sys.argv[1], "rb") as f:
    lib = plistlib.load(f)
tracks = lib.get("Tracks", {})
loaded = {}
for p in lib.get("Playlists", []):
    if "Folder" in p or "Master" in p: continue
    if p.get("Distinguished Kind") not in (4, 5, 58, 6, 10, 17, 19): continue
    for item in p.get("Playlist Items", []):
        t = tracks.get(str(item.get("Track ID")))
        if isinstance(t, dict) and "Persistent ID" in t:
            loaded.setdefault(t["Persistent ID"], t)
print(len(loaded))
'
# "seconds peakKB" of the best run by time.
measure() {
  local best=""
  for _ in $(seq "$RUNS"); do
    line=$(/usr/bin/time -f "%e %M" "$@" 2>&1 >/dev/null | tail -1)
    if [ -z "$best" ] || awk -v a="$line" -v b="$best" 'BEGIN { split(a, x, " "); split(b, y, " "); exit !(x[1] < y[1]) }'; then
      best=$line
    fi
  done
  echo "$best"
}
read -r cli_s cli_kb < <(measure "$CLI" library --library "$FILE")
read -r py_s py_kb < <(measure python3 -c "$PY_WALK" "$FILE")
"$CLI" library --library "$FILE" | sed 's/^/  /'
echo "  plistlib walk loads $(python3 -c "$PY_WALK" "$FILE") tracks"
printf "%-22s %10s %12s\n" "" "wall (s)" "peak (KB)"
printf "%-22s %10s %12s\n" "sonello-cli library" "$cli_s" "$cli_kb"
printf "%-22s %10s %12s\n" "plistlib + walk" "$py_s" "$py_kb"
printf "file size: %d KB\n" "$SIZE_KB"
awk -v c="$cli_s" -v p="$py_s" -v ck="$cli_kb" -v pk="$py_kb" -v sk="$SIZE_KB" 'BEGIN {
  printf "speed-up: %.2fx (target >= 5)\n", (c > 0 ? p / c : 0)
  printf "peak memory / file size: %.2f (target <= 3)\n", ck / sk
  printf "peak memory / plistlib peak: %.2f\n", ck / pk }'
