#!/usr/bin/env bash
# Throughput of `sonello-cli analyze` in seconds of audio per second of wall
# time, over a generated corpus of more than 90 minutes of mixed formats
# (MP3, AAC, ALAC, FLAC, WAV, AIFF, Vorbis), rates (22050 to 96000 Hz) and
# channels (mono, stereo, 5.1), first against its own floor and then, with 1
# and 2 workers, side by side with:
#   (a) the same program decoding only (--decode-only: the floor of this design),
#   (b) ffmpeg's replaygain filter, one ffmpeg per file, same parallelism,
#   (c) GStreamer's rganalysis, one gst-launch per file, same parallelism,
#   (d) mp3gain on the corpus's MP3 files in one batch (analysis only).
# The first table runs analyze with 2 workers once per gain-analysis kernel
# the processor has (the chosen one, then AVX2 and SSE2 forced through
# SONELLO_GAIN_KERNEL), the rounds interleaved with decode-only runs.
# Targets: analyze at least 0.90 of (a) with the chosen kernel and 0.85 with
# AVX2; at least 2x (b) and (c), at least 2x (d).
#
# Usage: bench/analyze-throughput.sh [BUILD_DIR]   (default build/release)
# BENCH_REPEAT=N takes the best of N runs of each (default 2; the kernel
# table takes 2N rounds). BENCH_TOOLS=0 leaves out the outside tools.
# REFERENCE_CLI=path compares `analyze --csv` of that program and of this
# build over the corpus (every gain, peak and length must be the same).
set -euo pipefail
cd "$(dirname "$0")/.."
export LC_ALL=C
BUILD=${1:-build/release}
REPEAT=${BENCH_REPEAT:-2}
ROWS=()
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
  local src=$CORPUS/source.wav signal=${SIGNALS[$((n % 4))]}
  # The signal that mixes two tones to stereo makes stereo only.
  [ "$channels" != 2 ] && [ $((n % 4)) = 2 ] && signal=${SIGNALS[0]}
  sox -R -n -r "$rate" -c "$channels" -b 16 "$src" synth 240 $signal 2>/dev/null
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
# Low and high rates, mono and 5.1: the resampler's and the mixer's work.
make_file f01.mp3 22050 2 'lame --quiet -b 64 "$src" "$out"'
make_file f02.m4a 22050 1 'ffmpeg -nostdin -v error -i "$src" -c:a aac -b:a 64k "$out"'
make_file f03.m4a 96000 2 'ffmpeg -nostdin -v error -i "$src" -c:a alac -sample_fmt s32p "$out"'
make_file f04.wav 96000 6 'sox "$src" -b 24 "$out"'
make_file f05.flac 48000 6 'sox "$src" "$out"'
make_file f06.m4a 48000 6 'ffmpeg -nostdin -v error -i "$src" -c:a aac -b:a 384k "$out"'
make_file f07.aiff 22050 1 'sox "$src" "$out"'
make_file f08.wav 44100 1 'cp "$src" "$out"'
make_file f09.flac 96000 1 'sox "$src" -b 24 "$out"'
FILES=("$CORPUS"/*.*)
MP3S=("$CORPUS"/*.mp3)
cat "${FILES[@]}" >/dev/null  # warm the page cache: decoding is measured, not the disk

# Seconds of audio, from the program's own output.
audio_seconds() { "$CLI" analyze --decode-only "$@" | awk -F'\t' '{ sub(/ s$/, "", $3); t += $3 } END { printf "%.1f", t }'; }
TOTAL=$(audio_seconds "${FILES[@]}")
MP3_TOTAL=$(audio_seconds "${MP3S[@]}")

# Best of $REPEAT runs of a command: "wall-seconds cpu-seconds" (user + system
# time of the command and its children). On a busy machine the CPU time is the
# steadier figure: wall time then depends on how many threads each tool runs.
best_time() {
  local best="" bestcpu="" i out wall cpu times
  times=$(mktemp)
  for ((i = 0; i < REPEAT; i++)); do
    /usr/bin/time -o "$times" -f "%e %U %S" "$@" >/dev/null 2>&1 || true
    out=$(tail -1 "$times")
    wall=$(echo "$out" | awk '{ print $1 }')
    cpu=$(echo "$out" | awk '{ print $2 + $3 }')
    if [ -z "$best" ] || [ "$(echo "$wall < $best" | bc -l)" = 1 ]; then best=$wall; fi
    if [ -z "$bestcpu" ] || [ "$(echo "$cpu < $bestcpu" | bc -l)" = 1 ]; then bestcpu=$cpu; fi
  done
  rm -f "$times"
  echo "$best $bestcpu"
}
ffmpeg_each() { local FILES=("${@:2}"); printf '%s\0' "${FILES[@]}" | xargs -0 -P "$1" -I{} ffmpeg -nostdin -v quiet -i {} -af replaygain -f null -; }
gst_each() {
  local FILES=("${@:2}")
  printf '%s\0' "${FILES[@]}" | xargs -0 -P "$1" -I{} \
    gst-launch-1.0 -q filesrc location={} ! decodebin ! audioconvert ! rganalysis ! fakesink
}
export -f ffmpeg_each gst_each
ffmpeg_run() { best_time bash -c 'ffmpeg_each "$@"' _ "$1" "${FILES[@]}"; }
gst_run() { best_time bash -c 'gst_each "$@"' _ "$1" "${FILES[@]}"; }
rate() { echo "scale=1; $1 / $2" | bc -l; }
ratio() { echo "scale=2; $2 / $1" | bc -l; }  # throughput ratio = time ratio inverted

printf "\nCorpus: %d files, %.1f minutes of audio (MP3 subset: %d files, %.1f minutes); best of %d runs\n" \
  "${#FILES[@]}" "$(echo "$TOTAL / 60" | bc -l)" "${#MP3S[@]}" "$(echo "$MP3_TOTAL / 60" | bc -l)" "$REPEAT"
printf "Load before measuring: %s\n" "$(cut -d' ' -f1-3 /proc/loadavg)"

if [ -n "${REFERENCE_CLI:-}" ]; then
  CSVS=build/bench-csv  # not in the corpus, whose files are taken by pattern
  mkdir -p "$CSVS"
  "$REFERENCE_CLI" analyze --csv --jobs 2 "${FILES[@]}" >"$CSVS/reference.csv" || true
  "$CLI" analyze --csv --jobs 2 "${FILES[@]}" >"$CSVS/this.csv" || true
  for kernel in sse2 avx2 avx512; do
    SONELLO_GAIN_KERNEL=$kernel "$CLI" analyze --csv --jobs 2 "${FILES[@]}" >"$CSVS/this-$kernel.csv" || true
  done
  same=yes
  for out in "$CSVS"/this*.csv; do
    cmp -s "$CSVS/reference.csv" "$out" || { same=no; diff "$CSVS/reference.csv" "$out" | head -20; }
  done
  printf "analyze --csv of %s and of this build, every kernel: %s\n" "$REFERENCE_CLI" \
    "$([ $same = yes ] && echo "identical ($(($(wc -l <"$CSVS/reference.csv") - 1)) files)" || echo DIFFERENT)"
fi

# analyze with 2 workers per kernel against decode-only, the rounds
# interleaved and the order turned each round so that changing load falls
# on all alike; best wall and best CPU time of each.
KERNELS=(chosen avx2 sse2)
declare -A KW KC
ROUNDS=$((2 * REPEAT))
run_kernel() {  # kernel or "chosen" or "decode"
  local times out
  times=$(mktemp)
  case $1 in
    decode) /usr/bin/time -o "$times" -f "%e %U %S" "$CLI" analyze --decode-only --jobs 2 "${FILES[@]}" >/dev/null 2>&1 || true ;;
    chosen) /usr/bin/time -o "$times" -f "%e %U %S" "$CLI" analyze --jobs 2 "${FILES[@]}" >/dev/null 2>&1 || true ;;
    *) SONELLO_GAIN_KERNEL=$1 /usr/bin/time -o "$times" -f "%e %U %S" "$CLI" analyze --jobs 2 "${FILES[@]}" \
         >/dev/null 2>&1 || true ;;
  esac
  out=$(tail -1 "$times")
  rm -f "$times"
  local wall cpu
  wall=$(echo "$out" | awk '{ print $1 }')
  cpu=$(echo "$out" | awk '{ print $2 + $3 }')
  if [ -z "${KW[$1]:-}" ] || [ "$(echo "$wall < ${KW[$1]}" | bc -l)" = 1 ]; then KW[$1]=$wall; fi
  if [ -z "${KC[$1]:-}" ] || [ "$(echo "$cpu < ${KC[$1]}" | bc -l)" = 1 ]; then KC[$1]=$cpu; fi
}
ORDER=(decode "${KERNELS[@]}")
for ((round = 0; round < ROUNDS; round++)); do
  for ((i = 0; i < ${#ORDER[@]}; i++)); do
    run_kernel "${ORDER[$(((i + round) % ${#ORDER[@]}))]}"
  done
done
printf "\n%-8s %10s %10s %12s %12s %8s %8s\n" kernel wall-s cpu-s analyze-wall decode-wall "/(a)wall" "/(a)cpu"
for k in "${KERNELS[@]}"; do
  printf "%-8s %10s %10s %12s %12s %8s %8s\n" "$k" "${KW[$k]}" "${KC[$k]}" "$(rate "$TOTAL" "${KW[$k]}")" \
    "$(rate "$TOTAL" "${KW[decode]}")" "$(ratio "${KW[$k]}" "${KW[decode]}")" "$(ratio "${KC[$k]}" "${KC[decode]}")"
done
printf "(2 workers, best of %d interleaved rounds; decode-only: %s s wall, %s s CPU; load after: %s.\n" \
  "$ROUNDS" "${KW[decode]}" "${KC[decode]}" "$(cut -d' ' -f1-3 /proc/loadavg)"
printf " targets: chosen /(a) >= 0.90, avx2 /(a) >= 0.85; a forced kernel the processor lacks falls back)\n\n"
[ "${BENCH_TOOLS:-1}" = 0 ] && exit 0
for jobs in 1 2; do
  read -r w_ours c_ours <<<"$(best_time "$CLI" analyze --jobs "$jobs" "${FILES[@]}")"
  read -r w_dec c_dec <<<"$(best_time "$CLI" analyze --decode-only --jobs "$jobs" "${FILES[@]}")"
  read -r w_ff c_ff <<<"$(ffmpeg_run "$jobs")"
  read -r w_gst c_gst <<<"$(gst_run "$jobs")"
  for kind in wall cpu; do
    if [ $kind = wall ]; then o=$w_ours d=$w_dec f=$w_ff g=$w_gst; else o=$c_ours d=$c_dec f=$c_ff g=$c_gst; fi
    ROWS+=("$(printf "%-8s %-5s %10s %12s %8s %10s %8s %10s %8s" "$jobs" "$kind" \
      "$(rate "$TOTAL" "$o")" "$(rate "$TOTAL" "$d")" "$(ratio "$o" "$d")" \
      "$(rate "$TOTAL" "$f")" "$(ratio "$o" "$f")" "$(rate "$TOTAL" "$g")" "$(ratio "$o" "$g")")")
  done
done
printf "%-8s %-5s %10s %12s %8s %10s %8s %10s %8s\n" workers time analyze decode-only "/(a)" ffmpeg-rg "/(b)" gst-rg "/(c)"
printf "%s\n" "${ROWS[@]}"
printf "(wall: audio seconds per wall second; cpu: per CPU second.\n targets: /(a) >= 0.75, /(b) >= 2, /(c) >= 2)\n\n"

read -r w_mp3gain c_mp3gain <<<"$(best_time mp3gain -q -e -s s -o "${MP3S[@]}")"
printf "%-8s %-5s %10s %12s %8s\n" workers time analyze mp3gain "/(d)"
for jobs in 1 2; do
  read -r w_ours c_ours <<<"$(best_time "$CLI" analyze --jobs "$jobs" "${MP3S[@]}")"
  printf "%-8s %-5s %10s %12s %8s\n" "$jobs" wall "$(rate "$MP3_TOTAL" "$w_ours")" "$(rate "$MP3_TOTAL" "$w_mp3gain")" \
    "$(ratio "$w_ours" "$w_mp3gain")"
  printf "%-8s %-5s %10s %12s %8s\n" "$jobs" cpu "$(rate "$MP3_TOTAL" "$c_ours")" "$(rate "$MP3_TOTAL" "$c_mp3gain")" \
    "$(ratio "$c_ours" "$c_mp3gain")"
done
printf "(mp3gain is single-threaded, one batch; target /(d) >= 2)\n"
