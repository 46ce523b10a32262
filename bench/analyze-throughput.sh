#!/usr/bin/env bash
# Throughput of `sonello-cli analyze` in seconds of audio per second of wall
# time, over a generated corpus of more than 60 minutes of mixed formats and
# rates, with 1 and 2 workers, side by side with:
#   (a) the same program decoding only (--decode-only: the floor of this design),
#   (b) ffmpeg's replaygain filter, one ffmpeg per file, same parallelism,
#   (c) GStreamer's rganalysis, one gst-launch per file, same parallelism,
#   (d) mp3gain on the corpus's MP3 files in one batch (analysis only).
# Targets: at least 0.75 of (a), at least 2x (b) and (c), at least 2x (d).
#
# Usage: bench/analyze-throughput.sh [BUILD_DIR]   (default build/release)
# BENCH_REPEAT=N takes the best of N runs of each (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
BUILD=${1:-build/release}
REPEAT=${BENCH_REPEAT:-2}
CORPUS=build/bench-corpus

if [ ! -x "$BUILD/sonello-cli" ]; then
  echo "== Building sonello-cli (Release) in $BUILD"
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DSONELLO_TESTS=OFF -DSONELLO_BENCH=OFF >/dev/null
  cmake --build "$BUILD" -j"$(nproc)" --target sonello-cli >/dev/null
fi
CLI=$BUILD/sonello-cli

# --- corpus: 16 files of 4 minutes (64 minutes), made once -----------------
mkdir -p "$CORPUS"
SIGNALS=("pinknoise vol 0.4 tremolo 0.7 50" "brownnoise vol 0.5 tremolo 2 30"
         "sine 220 sine 330 remix 1,2 1,2 vol 0.3 tremolo 5 40" "whitenoise vol 0.15 lowpass 6000")
n=0
make_file() {  # name, rate, channels, encoder command using $src and $out
  local name=$1 rate=$2 channels=$3 encode=$4 out=$CORPUS/$1
  n=$((n + 1))
  [ -s "$out" ] && return 0
  local src=$CORPUS/source.wav
  sox -R -n -r "$rate" -c "$channels" -b 16 "$src" synth 240 ${SIGNALS[$((n % 4))]} 2>/dev/null
  (eval "$encode") >/dev/null 2>&1
  rm -f "$src"
}
echo "== Corpus in $CORPUS (made on first use)"
make_file a01.mp3 44100 2 'lame --quiet -V2 "$src" "$out"'
make_file a02.mp3 44100 2 'lame --quiet -b 320 "$src" "$out"'
make_file a03.mp3 44100 2 'lame --quiet -b 128 "$src" "$out"'
make_file a04.mp3 48000 2 'lame --quiet -V4 "$src" "$out"'
make_file a05.mp3 44100 1 'lame --quiet -m m -b 96 "$src" "$out"'
make_file b01.m4a 44100 2 'ffmpeg -nostdin -v error -i "$src" -c:a aac -b:a 256k "$out"'
make_file b02.m4a 44100 2 'ffmpeg -nostdin -v error -i "$src" -c:a aac -b:a 128k "$out"'
make_file b03.m4a 48000 2 'ffmpeg -nostdin -v error -i "$src" -c:a aac -b:a 192k "$out"'
make_file c01.flac 44100 2 'sox "$src" "$out"'
make_file c02.flac 44100 2 'sox "$src" "$out"'
make_file c03.flac 96000 2 'sox "$src" -b 24 "$out"'
make_file d01.m4a 44100 2 'ffmpeg -nostdin -v error -i "$src" -c:a alac "$out"'
make_file d02.m4a 44100 2 'ffmpeg -nostdin -v error -i "$src" -c:a alac "$out"'
make_file e01.wav 48000 2 'cp "$src" "$out"'
make_file e02.aiff 44100 2 'sox "$src" "$out"'
make_file e03.ogg 44100 2 'ffmpeg -nostdin -v error -i "$src" -c:a libvorbis -q:a 5 "$out"'
FILES=("$CORPUS"/*.*)
MP3S=("$CORPUS"/*.mp3)
cat "${FILES[@]}" >/dev/null  # warm the page cache: decoding is measured, not the disk

# Seconds of audio, from the program's own output.
audio_seconds() { "$CLI" analyze --decode-only "$@" | awk -F'\t' '{ sub(/ s$/, "", $3); t += $3 } END { printf "%.1f", t }'; }
TOTAL=$(audio_seconds "${FILES[@]}")
MP3_TOTAL=$(audio_seconds "${MP3S[@]}")

# Best wall time of $REPEAT runs of a command.
best_time() {
  local best="" i start end t
  for ((i = 0; i < REPEAT; i++)); do
    start=$(date +%s.%N)
    "$@" >/dev/null 2>&1 || true
    end=$(date +%s.%N)
    t=$(echo "$end - $start" | bc -l)
    if [ -z "$best" ] || [ "$(echo "$t < $best" | bc -l)" = 1 ]; then best=$t; fi
  done
  echo "$best"
}
ffmpeg_each() { printf '%s\0' "${FILES[@]}" | xargs -0 -P "$1" -I{} ffmpeg -nostdin -v quiet -i {} -af replaygain -f null -; }
gst_each() {
  printf '%s\0' "${FILES[@]}" | xargs -0 -P "$1" -I{} \
    gst-launch-1.0 -q filesrc location={} ! decodebin ! audioconvert ! rganalysis ! fakesink
}
rate() { echo "scale=1; $1 / $2" | bc -l; }
ratio() { echo "scale=2; $2 / $1" | bc -l; }  # throughput ratio = time ratio inverted

printf "\nCorpus: %d files, %.1f minutes of audio (MP3 subset: %d files, %.1f minutes); best of %d runs\n" \
  "${#FILES[@]}" "$(echo "$TOTAL / 60" | bc -l)" "${#MP3S[@]}" "$(echo "$MP3_TOTAL / 60" | bc -l)" "$REPEAT"
printf "Throughput in seconds of audio per wall second (x real time)\n\n"
printf "%-8s %10s %12s %8s %10s %8s %10s %8s\n" workers analyze decode-only "/(a)" ffmpeg-rg "/(b)" gst-rg "/(c)"
for jobs in 1 2; do
  t_ours=$(best_time "$CLI" analyze --jobs "$jobs" "${FILES[@]}")
  t_dec=$(best_time "$CLI" analyze --decode-only --jobs "$jobs" "${FILES[@]}")
  t_ff=$(best_time ffmpeg_each "$jobs")
  t_gst=$(best_time gst_each "$jobs")
  printf "%-8s %10s %12s %8s %10s %8s %10s %8s\n" "$jobs" \
    "$(rate "$TOTAL" "$t_ours")" "$(rate "$TOTAL" "$t_dec")" "$(ratio "$t_ours" "$t_dec")" \
    "$(rate "$TOTAL" "$t_ff")" "$(ratio "$t_ours" "$t_ff")" "$(rate "$TOTAL" "$t_gst")" "$(ratio "$t_ours" "$t_gst")"
done
printf "(targets: /(a) >= 0.75, /(b) >= 2, /(c) >= 2)\n\n"

t_mp3gain=$(best_time mp3gain -q -e -s s -o "${MP3S[@]}")
printf "%-8s %10s %12s %8s\n" workers analyze mp3gain "/(d)"
for jobs in 1 2; do
  t_ours=$(best_time "$CLI" analyze --jobs "$jobs" "${MP3S[@]}")
  printf "%-8s %10s %12s %8s\n" "$jobs" "$(rate "$MP3_TOTAL" "$t_ours")" "$(rate "$MP3_TOTAL" "$t_mp3gain")" \
    "$(ratio "$t_ours" "$t_mp3gain")"
done
printf "(mp3gain is single-threaded, one batch; target /(d) >= 2)\n"
