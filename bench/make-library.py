#!/usr/bin/env python3
"""Writes a library-shaped XML property list like a music player's library file.

A top-level dictionary with the library's own keys, "Tracks" (one dictionary
of about 40 keys per track, keyed by the track ID as text) and "Playlists"
(the whole library, then albums' playlists). Text carries what real files
carry: "&#38;" for ampersands, other escaped characters, non-ASCII letters,
percent-escaped file URLs on localhost. The output is deterministic for a
given seed.

    bench/make-library.py OUTPUT [--tracks 50000] [--seed 1]
"""

import argparse
import random
import sys
from datetime import datetime, timedelta, timezone

ARTIST_WORDS = ["Blue", "Night", "Echo", "Velvet", "Static", "Golden", "River", "Paper", "Neon",
                "Silent", "Crimson", "Hollow", "Electric", "Wild", "Glass", "Lunar", "Iron", "Honey"]
ARTIST_TAILS = ["Band", "Orchestra", "Collective", "Trio", "& The Wolves", "Quartet", "Sound System",
                "Ensemble", "Brothers", "Society"]
TITLE_WORDS = ["love", "rain", "dancing", "fire", "heart", "city", "summer", "lights", "ocean",
               "dream", "road", "midnight", "shadow", "home", "forever", "stars", "winter", "gold",
               "Café", "Mädchen", "niño", "東京", "Ørsted", "naïve", "<live>", "\"quoted\""]
GENRES = ["Rock", "Pop", "Jazz", "Classical", "Electronic", "Hip-Hop/Rap", "R&B/Soul", "Country",
          "Alternative", "Soundtrack", "Blues", "Reggae", "World", "Folk"]
KINDS = [("MPEG audio file", "mp3", 1), ("AAC audio file", "m4a", 1), ("Apple Lossless audio file", "m4a", 2),
         ("AIFF audio file", "aif", 3), ("Purchased AAC audio file", "m4a", 1)]
COMPOSERS = ["J. Smith", "A. Müller & K. Lee", "Traditional", "R. Jones", "M. Dubois", ""]


def xml_text(s):
    # Real library files write "&" as "&#38;" and escape < > as entities.
    return s.replace("&", "&#38;").replace("<", "&#60;").replace(">", "&#62;")


def url_path(s):
    out = []
    for ch in s:
        if ch.isascii() and (ch.isalnum() or ch in "/-_.~()!*'"):
            out.append(ch)
        else:
            out.extend("%%%02X" % b for b in ch.encode("utf-8"))
    return "".join(out)


def iso(d):
    return d.strftime("%Y-%m-%dT%H:%M:%SZ")


def title(rng, words):
    return " ".join(rng.choice(TITLE_WORDS) for _ in range(words)).capitalize()


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("output")
    ap.add_argument("--tracks", type=int, default=50000)
    ap.add_argument("--seed", type=int, default=1)
    args = ap.parse_args()
    rng = random.Random(args.seed)
    base = datetime(2012, 3, 4, 5, 6, 7, tzinfo=timezone.utc)

    artists = ["%s %s" % (rng.choice(ARTIST_WORDS), rng.choice(ARTIST_TAILS))
               for _ in range(max(1, args.tracks // 40))]
    albums = []  # (artist, album name, genre, year, track count, kind)
    t = 0
    while t < args.tracks:
        n = min(rng.randint(6, 18), args.tracks - t)
        albums.append((rng.choice(artists), title(rng, rng.randint(1, 3)), rng.choice(GENRES),
                       rng.randint(1960, 2024), n, rng.choice(KINDS)))
        t += n

    out = open(args.output, "w", encoding="utf-8", newline="\n")
    w = out.write
    w('<?xml version="1.0" encoding="UTF-8"?>\n'
      '<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">\n'
      '<plist version="1.0">\n<dict>\n')
    w("\t<key>Major Version</key><integer>1</integer>\n")
    w("\t<key>Minor Version</key><integer>1</integer>\n")
    w("\t<key>Date</key><date>%s</date>\n" % iso(base + timedelta(days=4000)))
    w("\t<key>Application Version</key><string>12.9.5.5</string>\n")
    w("\t<key>Features</key><integer>5</integer>\n")
    w("\t<key>Show Content Ratings</key><true/>\n")
    w("\t<key>Music Folder</key><string>file://localhost/home/user/Music/Media/</string>\n")
    w("\t<key>Library Persistent ID</key><string>%016X</string>\n" % rng.getrandbits(64))
    w("\t<key>Tracks</key>\n\t<dict>\n")

    track_id = 1000
    album_tracks = []
    for artist, album, genre, year, count, (kind, ext, kind_type) in albums:
        ids = []
        disc_count = 2 if count > 14 else 1
        for number in range(1, count + 1):
            name = title(rng, rng.randint(1, 3))
            seconds = rng.randint(90, 600)
            bit_rate = 1411 if kind_type != 1 else rng.choice([128, 192, 256, 320])
            size = seconds * bit_rate * 125 + rng.randint(0, 400000)
            added = base + timedelta(seconds=rng.randint(0, 300000000))
            modified = added + timedelta(seconds=rng.randint(0, 1000000))
            disc = 1 if disc_count == 1 else (1 if number <= count // 2 else 2)
            path = "/home/user/Music/%s/%s/%02d %s.%s" % (artist, album, number, name, ext)
            e = ["\t\t<key>%d</key>\n\t\t<dict>\n" % track_id]
            a = e.append
            a("\t\t\t<key>Track ID</key><integer>%d</integer>\n" % track_id)
            a("\t\t\t<key>Size</key><integer>%d</integer>\n" % size)
            a("\t\t\t<key>Total Time</key><integer>%d</integer>\n" % (seconds * 1000 + rng.randint(0, 999)))
            a("\t\t\t<key>Disc Number</key><integer>%d</integer>\n" % disc)
            a("\t\t\t<key>Disc Count</key><integer>%d</integer>\n" % disc_count)
            a("\t\t\t<key>Track Number</key><integer>%d</integer>\n" % number)
            a("\t\t\t<key>Track Count</key><integer>%d</integer>\n" % count)
            a("\t\t\t<key>Year</key><integer>%d</integer>\n" % year)
            if rng.random() < 0.3:
                a("\t\t\t<key>BPM</key><integer>%d</integer>\n" % rng.randint(60, 180))
            a("\t\t\t<key>Date Modified</key><date>%s</date>\n" % iso(modified))
            a("\t\t\t<key>Date Added</key><date>%s</date>\n" % iso(added))
            a("\t\t\t<key>Bit Rate</key><integer>%d</integer>\n" % bit_rate)
            a("\t\t\t<key>Sample Rate</key><integer>%d</integer>\n" % rng.choice([44100, 44100, 48000]))
            if rng.random() < 0.2:
                a("\t\t\t<key>Volume Adjustment</key><integer>%d</integer>\n" % rng.randint(-255, 255))
            a("\t\t\t<key>Normalization</key><integer>%d</integer>\n" % rng.randint(300, 9000))
            if rng.random() < 0.7:
                a("\t\t\t<key>Play Count</key><integer>%d</integer>\n" % rng.randint(1, 200))
                a("\t\t\t<key>Play Date</key><integer>%d</integer>\n" % rng.randint(3300000000, 3700000000))
                a("\t\t\t<key>Play Date UTC</key><date>%s</date>\n" % iso(modified + timedelta(days=rng.randint(0, 900))))
            if rng.random() < 0.3:
                a("\t\t\t<key>Skip Count</key><integer>%d</integer>\n" % rng.randint(1, 20))
                a("\t\t\t<key>Skip Date</key><date>%s</date>\n" % iso(modified + timedelta(days=rng.randint(0, 900))))
            a("\t\t\t<key>Release Date</key><date>%d-01-01T12:00:00Z</date>\n" % year)
            if rng.random() < 0.4:
                a("\t\t\t<key>Rating</key><integer>%d</integer>\n" % (20 * rng.randint(1, 5)))
                a("\t\t\t<key>Album Rating</key><integer>%d</integer>\n" % (20 * rng.randint(1, 5)))
                a("\t\t\t<key>Album Rating Computed</key><true/>\n")
            a("\t\t\t<key>Artwork Count</key><integer>1</integer>\n")
            a("\t\t\t<key>Persistent ID</key><string>%016X</string>\n" % rng.getrandbits(64))
            a("\t\t\t<key>Track Type</key><string>File</string>\n")
            if kind.startswith("Purchased"):
                a("\t\t\t<key>Purchased</key><true/>\n")
            if rng.random() < 0.1:
                a("\t\t\t<key>Compilation</key><true/>\n")
            a("\t\t\t<key>Loved</key><%s/>\n" % ("true" if rng.random() < 0.1 else "false"))
            a("\t\t\t<key>File Folder Count</key><integer>5</integer>\n")
            a("\t\t\t<key>Library Folder Count</key><integer>1</integer>\n")
            a("\t\t\t<key>Name</key><string>%s</string>\n" % xml_text(name))
            a("\t\t\t<key>Artist</key><string>%s</string>\n" % xml_text(artist))
            a("\t\t\t<key>Album Artist</key><string>%s</string>\n" % xml_text(artist))
            composer = rng.choice(COMPOSERS)
            if composer:
                a("\t\t\t<key>Composer</key><string>%s</string>\n" % xml_text(composer))
            a("\t\t\t<key>Album</key><string>%s</string>\n" % xml_text(album))
            a("\t\t\t<key>Genre</key><string>%s</string>\n" % xml_text(genre))
            a("\t\t\t<key>Kind</key><string>%s</string>\n" % kind)
            if rng.random() < 0.3:
                a("\t\t\t<key>Comments</key><string>%s</string>\n" % xml_text(title(rng, rng.randint(2, 5))))
            if rng.random() < 0.15:
                a("\t\t\t<key>Sort Name</key><string>%s</string>\n" % xml_text(name.lower()))
                a("\t\t\t<key>Sort Artist</key><string>%s</string>\n" % xml_text(artist.lower()))
            a("\t\t\t<key>Location</key><string>file://localhost%s</string>\n" % xml_text(url_path(path)))
            a("\t\t</dict>\n")
            w("".join(e))
            ids.append(track_id)
            track_id += 2
        album_tracks.append((album, ids))
    w("\t</dict>\n\t<key>Playlists</key>\n\t<array>\n")

    def playlist(name, ids, master):
        w("\t\t<dict>\n")
        if master:
            w("\t\t\t<key>Master</key><true/>\n")
        w("\t\t\t<key>Playlist ID</key><integer>%d</integer>\n" % rng.randint(10000, 99999999))
        w("\t\t\t<key>Playlist Persistent ID</key><string>%016X</string>\n" % rng.getrandbits(64))
        w("\t\t\t<key>All Items</key><true/>\n")
        if master:
            w("\t\t\t<key>Visible</key><false/>\n")
        w("\t\t\t<key>Name</key><string>%s</string>\n" % xml_text(name))
        w("\t\t\t<key>Playlist Items</key>\n\t\t\t<array>\n")
        w("".join("\t\t\t\t<dict>\n\t\t\t\t\t<key>Track ID</key><integer>%d</integer>\n\t\t\t\t</dict>\n" % i
                  for i in ids))
        w("\t\t\t</array>\n\t\t</dict>\n")

    playlist("Library", [i for _, ids in album_tracks for i in ids], True)
    for album, ids in album_tracks[: max(1, len(album_tracks) // 10)]:
        playlist(album, ids, False)
    w("\t</array>\n</dict>\n</plist>\n")
    out.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
