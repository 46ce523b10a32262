#!/usr/bin/env python3
"""Audio files as other tools write their tags, for the tag fidelity tests.

  tag_fidelity_fixtures.py make DIR MP3 AIFF M4A   writes the fixtures into DIR
      from a plain MP3 (lame, no tag), AIFF (sox) and M4A (ffmpeg, movie atom
      last) and prints one line per fixture: its file name
  tag_fidelity_fixtures.py dump FILE               prints what mutagen reads:
      "version N", "norm TEXT" per iTunNORM value players read, "other KEY=DIGEST"
      per other frame or item, "ape KEY=VALUE" per APE item, "genre G"

The ID3v2 tags are put together byte by byte, so that frames the tag library
does not know (v2.3's RVAD, RVA2 and TMOO in a v2.3 tag, v2.2's CRM) are
there exactly as other taggers leave them.
"""
import hashlib
import struct
import sys

TEXT_OLD = ' 00000400 00000400 00000A00 00000A00 00000000 00000000 00001234 00001234 00000000 00000000'


def syncsafe(n):
    return bytes([(n >> 21) & 0x7F, (n >> 14) & 0x7F, (n >> 7) & 0x7F, n & 0x7F])


def frame(version, fid, body):
    if version == 2:
        return fid.encode() + struct.pack('>I', len(body))[1:] + body
    size = struct.pack('>I', len(body)) if version == 3 else syncsafe(len(body))
    return fid.encode() + size + b'\0\0' + body


def tag(version, frames, padding):
    data = b''.join(frames) + b'\0' * padding
    return b'ID3' + bytes([version, 0, 0]) + syncsafe(len(data)) + data


def text(s):
    return b'\0' + s.encode('latin-1')


def comm(lang, desc, value, encoding=0):
    if encoding == 0:
        return bytes([0]) + lang + desc.encode('latin-1') + b'\0' + value.encode('latin-1')
    return (bytes([1]) + lang + b'\xff\xfe' + desc.encode('utf-16-le') + b'\0\0' + b'\xff\xfe' +
            value.encode('utf-16-le'))


# Volume frames as ReplayGain tools and old players write them.
RVAD = b'\x03\x10' + b'\x01\x00' * 4
RVA2 = b'track\0' + b'\x01' + b'\xfe\x00' + b'\x00'
CRM = b'owner@example.com\0' + b'explanation\0' + b'\x01\x02\x03\x04'


def mp3_fixtures(audio):
    """(name, bytes) of the MP3 cases."""
    v23 = [frame(3, 'TIT2', text('Title')), frame(3, 'RVAD', RVAD), frame(3, 'RVA2', RVA2),
           frame(3, 'TMOO', text('Calm')), frame(3, 'XSON', b'\x07unknown frame'),
           frame(3, 'COMM', comm(b'deu', '', 'Ein Kommentar'))]
    v24 = [frame(4, 'TIT2', text('Title')), frame(4, 'RVA2', RVA2), frame(4, 'TMOO', text('Calm')),
           frame(4, 'COMM', comm(b'eng', 'iTunNORM', TEXT_OLD + '\0'))]
    v22 = [frame(2, 'TT2', text('Title')), frame(2, 'TCO', text('(17)')), frame(2, 'CRM', CRM),
           frame(2, 'COM', comm(b'eng', '', 'an English comment'))]
    txxx = [frame(3, 'TIT2', text('Title')), frame(3, 'TXXX', b'\0iTunNORM\0' + TEXT_OLD.encode())]
    ape_item = struct.pack('<II', len(TEXT_OLD), 0) + b'iTunNORM\0' + TEXT_OLD.encode()
    ape_footer = b'APETAGEX' + struct.pack('<IIII', 2000, len(ape_item) + 32, 1, 0) + b'\0' * 8
    ape = tag(3, [frame(3, 'TIT2', text('Title'))], 64) + audio + ape_item + ape_footer
    return [
        ('v23-padded.mp3', tag(3, v23, 1024) + audio),
        ('v23-unpadded.mp3', tag(3, v23, 0) + audio),
        ('v24-with-value.mp3', tag(4, v24, 200) + audio),
        ('v22-unpadded.mp3', tag(2, v22, 0) + audio),
        ('txxx-value.mp3', tag(3, txxx, 300) + audio),
        ('ape-value.mp3', ape),
        ('untagged.mp3', audio),
    ]


def aiff_chunks(data):
    """The chunks of a FORM/AIFF file as (id, body) pairs."""
    chunks = []
    pos = 12
    while pos + 8 <= len(data):
        cid = data[pos:pos + 4]
        size = struct.unpack('>I', data[pos + 4:pos + 8])[0]
        chunks.append((cid, data[pos + 8:pos + 8 + size]))
        pos += 8 + size + (size & 1)
    return chunks


def aiff_chunk_positions(data):
    pos = 12
    while pos + 8 <= len(data):
        size = struct.unpack('>I', data[pos + 4:pos + 8])[0]
        yield pos, size, data[pos:pos + 4]
        pos += 8 + size + (size & 1)


def aiff(chunks):
    body = b''.join(cid + struct.pack('>I', len(b)) + b + (b'\0' if len(b) & 1 else b'') for cid, b in chunks)
    return b'FORM' + struct.pack('>I', len(body) + 4) + b'AIFF' + body


def aiff_fixtures(plain):
    chunks = [c for c in aiff_chunks(plain) if c[0] in (b'COMM', b'SSND')]
    comm_chunk = [c for c in chunks if c[0] == b'COMM'][0]
    ssnd = [c for c in chunks if c[0] == b'SSND'][0]
    before = tag(3, [frame(3, 'TIT2', text('Title')), frame(3, 'RVAD', RVAD),
                     frame(3, 'COMM', comm(b'eng', 'iTunNORM', TEXT_OLD + '\0'))], 100)
    after = tag(3, [frame(3, 'TIT2', text('Title')), frame(3, 'RVAD', RVAD), frame(3, 'TMOO', text('Calm'))], 0)
    # Samples that happen to hold the marker and a value text.
    samples = bytearray(ssnd[1])
    pattern = b'iTunNORM\0' + TEXT_OLD.encode()
    samples[2000:2000 + len(pattern)] = pattern
    return [
        ('id3-before-ssnd.aiff', aiff([comm_chunk, (b'ID3 ', before), ssnd])),
        ('id3-after-ssnd-pattern-in-samples.aiff', aiff([comm_chunk, (b'SSND', bytes(samples)), (b'ID3 ', after)])),
        ('no-id3-pattern-in-samples.aiff', aiff([comm_chunk, (b'SSND', bytes(samples))])),
    ]


def atoms(data, start, end):
    pos = start
    while pos + 8 <= end:
        size, kind = struct.unpack('>I4s', data[pos:pos + 8])
        if size < 8:
            break
        yield pos, size, kind
        pos += size


def m4a_fixtures(path):
    from mutagen.mp4 import MP4, MP4FreeForm
    f = MP4(path)
    f['\xa9nam'] = ['Title']
    f['----:com.apple.iTunes:iTunSMPB'] = [MP4FreeForm(b' 00000000 00000840 000001C0 000000000000AC00')]
    f['----:com.apple.iTunes:iTunNORM'] = [MP4FreeForm(TEXT_OLD.encode())]
    f.save()
    data = open(path, 'rb').read()
    moov = [(p, s) for p, s, k in atoms(data, 0, len(data)) if k == b'moov'][0]
    mdat_end = moov[0]
    # A tag editor's stale copy of the movie atom in a free atom, before the
    # live one; its value differs so that a write there would show.
    stale = data[moov[0]:moov[0] + moov[1]].replace(TEXT_OLD.encode(), TEXT_OLD.replace('400', '200').encode())
    free = struct.pack('>I4s', len(stale) + 8, b'free') + stale
    stale_file = data[:mdat_end] + free + data[mdat_end:]
    return [('stale-free-copy.m4a', stale_file), ('with-value.m4a', data)]


def make(folder, mp3, aiff_path, m4a):
    audio = open(mp3, 'rb').read()
    made = mp3_fixtures(audio) + aiff_fixtures(open(aiff_path, 'rb').read()) + m4a_fixtures(m4a)
    for name, data in made:
        with open(folder + '/' + name, 'wb') as out:
            out.write(data)
        print(name)


def digest(value):
    return hashlib.md5(repr(value).encode()).hexdigest()


def raw_frames(data):
    """(id, body) of the frames of the ID3v2 tag at the start of `data`,
    read here directly so that frames no library keeps are seen too."""
    if data[:3] != b'ID3':
        return []
    version = data[3]
    size = ((data[6] << 21) | (data[7] << 14) | (data[8] << 7) | data[9])
    body = data[10:10 + size]
    header = 6 if version == 2 else 10
    out = []
    pos = 0
    while pos + header <= len(body) and body[pos] != 0:
        fid = body[pos:pos + (3 if version == 2 else 4)].decode('latin-1')
        if version == 2:
            n = struct.unpack('>I', b'\0' + body[pos + 3:pos + 6])[0]
        elif version == 3:
            n = struct.unpack('>I', body[pos + 4:pos + 8])[0]
        else:
            b = body[pos + 4:pos + 8]
            n = (b[0] << 21) | (b[1] << 14) | (b[2] << 7) | b[3]
        out.append((fid, body[pos + header:pos + header + n]))
        pos += header + n
    return out


def dump_raw(data):
    for fid, body in raw_frames(data):
        if fid in ('COMM', 'COM') and body[4:13] == b'iTunNORM\0':
            # The value's frame: its text keeps the player's 91 characters.
            print('rawnorm', len(body) - 13)
        else:
            print('raw', fid + '=' + hashlib.md5(body).hexdigest())


def dump(path):
    import mutagen
    from mutagen.id3 import ID3
    lower = path.lower()
    if lower.endswith('.m4a'):
        from mutagen.mp4 import MP4
        t = MP4(path).tags or {}
        print('version mp4')
        for v in t.get('----:com.apple.iTunes:iTunNORM', []):
            print('norm', bytes(v).decode('latin-1'))
        for k in sorted(t.keys()):
            if k != '----:com.apple.iTunes:iTunNORM':
                print('other', k + '=' + digest(t[k]))
        return
    # Frames as stored: without translation mutagen keeps v2.3's RVAD and
    # v2.2's CRM, which it would otherwise drop from what it shows.
    t = ID3()
    if lower.endswith('.aiff'):
        import io
        data = open(path, 'rb').read()
        chunk = [data[p + 8:p + 8 + s] for p, s, k in aiff_chunk_positions(data) if k in (b'ID3 ', b'id3 ')]
        if chunk:
            t.load(io.BytesIO(chunk[0]), translate=False)
            dump_raw(chunk[0])
        else:
            t = None
    else:
        dump_raw(open(path, 'rb').read())
        try:
            t.load(path, translate=False)
        except mutagen.id3.ID3NoHeaderError:
            t = None
        try:
            from mutagen.apev2 import APEv2
            for k, v in sorted(APEv2(path).items()):
                print('ape', k + '=' + str(v))
        except Exception:
            pass
    if t is None:
        print('version none')
        return
    print('version', t.version[1])
    # Players read the first comment frame described iTunNORM.
    frames = [f for f in t.getall('COMM') if f.desc == 'iTunNORM']
    if frames:
        print('norm', frames[0].text[0].rstrip('\0'))
        print('normlength', len(frames[0].text[0]))
    for k in sorted(t.keys()):
        if not k.startswith('COMM:iTunNORM'):
            print('other', k + '=' + digest(t[k]))
    genre = t.get('TCON') or t.get('TCO')
    if genre is not None:
        print('genre', genre.genres[0] if genre.genres else '')


if __name__ == '__main__':
    if sys.argv[1] == 'make':
        make(*sys.argv[2:6])
    else:
        dump(sys.argv[2])
