#!/usr/bin/env python3
"""Makes a library of real audio files for whole-run benchmarks.

Generates TRACKS files with ffmpeg (noise and tones at different levels, in
MP3, M4A and AIFF, at 44100 and 48000 Hz, none of them tagged by us), in
albums of ten, and writes a library file listing them like a music player's
library file. Files already there with the right size are kept, so a second
call is cheap; the library file is always written anew. With --distinct N only N recordings
(rounded up to a multiple of 21) are encoded and the other files are copies of
those with the same format and rate, which is all a benchmark that does not
decode needs and much quicker for thousands of tracks.

    bench/make-audio-library.py FOLDER [--tracks 200] [--seconds 18] [--jobs 2]
                                [--distinct N]

Prints the library file's path.
"""

import argparse
import os
import plistlib
import shutil
import subprocess
import sys
import urllib.parse
from concurrent.futures import ThreadPoolExecutor
from datetime import datetime, timezone

FORMATS = [  # extension, codec arguments, kind, bit rate
    ("mp3", ["-c:a", "libmp3lame", "-b:a", "192k"], "MPEG audio file", 192),
    ("m4a", ["-c:a", "aac", "-b:a", "160k"], "AAC audio file", 160),
    ("aiff", ["-c:a", "pcm_s16be"], "AIFF audio file", 1411),
]
COLORS = ["pink", "brown", "white", "pink", "brown"]


def spec_for(index, seconds):
    ext, codec, kind, bitrate = FORMATS[index % len(FORMATS)]
    rate = 48000 if index % 7 == 3 else 44100
    amplitude = [0.1, 0.2, 0.4, 0.7, 0.3][index % 5]
    color = COLORS[(index // 3) % len(COLORS)]
    tone = 110 * (1 + index % 9)
    graph = (f"anoisesrc=c={color}:r={rate}:a={amplitude}:d={seconds}:s={index + 1}[n];"
             f"sine=f={tone}:r={rate}:d={seconds},volume={amplitude / 2}[t];"
             f"[n][t]amix=inputs=2:normalize=0,tremolo=f=2:d=0.4,aformat=channel_layouts=stereo")
    return ext, codec, kind, bitrate, rate, graph


def make_file(path, codec, graph):
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    part = path + ".part." + path.rsplit(".", 1)[1]
    subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-y", "-filter_complex", graph] + codec + [part],
                   check=True)
    os.replace(part, path)


def copy_file(path, source):
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return
    part = path + ".part"
    shutil.copyfile(source, part)
    os.replace(part, path)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("folder")
    ap.add_argument("--tracks", type=int, default=200)
    ap.add_argument("--seconds", type=float, default=18)
    ap.add_argument("--jobs", type=int, default=2)
    ap.add_argument("--distinct", type=int, default=0)
    args = ap.parse_args()
    # Format and rate repeat every 3 and 7 tracks: a copy of track i % distinct
    # has the format and rate track i's library entry claims.
    distinct = -(-args.distinct // 21) * 21 if args.distinct > 0 else args.tracks

    folder = os.path.abspath(args.folder)
    os.makedirs(folder, exist_ok=True)
    now = datetime.now(timezone.utc).replace(microsecond=0)
    tracks, items, work, copies = {}, [], [], []
    for i in range(args.tracks):
        ext, codec, kind, bitrate, rate, graph = spec_for(i, args.seconds)
        album, number = i // 10, i % 10 + 1
        path = os.path.join(folder, f"{i:05d}.{ext}")
        if i < distinct:
            work.append((path, codec, graph))
        else:
            copies.append((path, os.path.join(folder, f"{i % distinct:05d}.{ext}")))
        track_id = 2000 + i
        tracks[str(track_id)] = {
            "Track ID": track_id,
            "Name": f"Track {i + 1}",
            "Artist": f"Bench Artist {album % 17}",
            "Album Artist": f"Bench Artist {album % 17}",
            "Album": f"Bench Album {album + 1}",
            "Genre": "Bench",
            "Kind": kind,
            "Total Time": int(args.seconds * 1000),
            "Track Number": number,
            "Track Count": 10,
            "Bit Rate": bitrate,
            "Sample Rate": rate,
            "Date Added": now,
            "Date Modified": now,
            "Persistent ID": "%016X" % (0xBE0C000000000000 + i + 1),
            "Track Type": "File",
            "Location": "file://" + urllib.parse.quote(path),
        }
        items.append({"Track ID": track_id})

    with ThreadPoolExecutor(max_workers=max(1, args.jobs)) as pool:
        for future in [pool.submit(make_file, *w) for w in work]:
            future.result()
    for path, source in copies:
        copy_file(path, source)

    library = {
        "Major Version": 1, "Minor Version": 1, "Application Version": "12.13.1.3",
        "Date": now, "Library Persistent ID": "BE0C0000000000FF",
        "Tracks": tracks,
        "Playlists": [
            {"Name": "Library", "Master": True, "Playlist ID": 1, "Playlist Items": items},
            {"Name": "Music", "Distinguished Kind": 4, "Playlist ID": 2, "Playlist Items": items},
        ],
    }
    out = os.path.join(folder, "Library.xml")
    with open(out + ".tmp", "wb") as f:
        plistlib.dump(library, f, fmt=plistlib.FMT_XML)
    os.replace(out + ".tmp", out)
    print(out)


if __name__ == "__main__":
    sys.exit(main())
