#!/usr/bin/env python3
"""Makes a generated library look like a player's: bench/make-library.py
writes the master playlist and album playlists; this adds a music playlist
(kind 4) holding every track and gives the album playlists kinds that are
not audio playlists (2) or are (5).

Usage: bench/add-music-playlist.py IN.xml OUT.xml
"""
import re
import sys

text = open(sys.argv[1], encoding="utf-8").read()
start = text.index("\t\t<dict>\n\t\t\t<key>Master</key>")
end = text.index("\n\t\t</dict>\n", start) + len("\n\t\t</dict>\n")
master = text[start:end]
music = master.replace("\t\t\t<key>Master</key><true/>\n", "\t\t\t<key>Distinguished Kind</key><integer>4</integer>\n")
rest = text[end:]
count = [0]


def kind(m):
    count[0] += 1
    return m.group(0) + "\t\t\t<key>Distinguished Kind</key><integer>%d</integer>\n" % (2 if count[0] % 2 else 5)


rest = re.sub(r"(?m)^\t\t<dict>\n", kind, rest)
open(sys.argv[2], "w", encoding="utf-8").write(text[:end] + music + rest)
