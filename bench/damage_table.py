#!/usr/bin/env python3
"""Restores damaged copies of one archive, plainly and with --salvage, and
counts the files whose stored bytes the damage did not touch that come back
byte for byte, the damaged files that verify and the salvage name, and any
file written under its own name with bytes that are not its own.

    bench/damage_table.py BCK TREE WORK

TREE: a folder of which 120 files of up to 4 MiB, spread evenly by path, and
a file of random bytes are backed up with `bck backup --level fast`, once
whole and once in six volumes;
WORK: a scratch folder, emptied first. Prints a table in Markdown.
"""
import os
import random
import shutil
import struct
import json
import subprocess
import sys
import zlib


def int32(b, at):
    return struct.unpack_from('<i', b, at)[0]


def map_entries(volumes):
    """(name, [(volume, begin, end)]) for every entry of a sound archive."""
    entries = []
    v = 0
    at = 12 + int32(volumes[0], 0)

    def records():
        nonlocal at
        while True:
            n = int32(volumes[v], at)
            at += 4
            if n == 0:
                return
            at += abs(n)

    while True:
        n = int32(volumes[v], at)
        if n == 0:
            return entries
        name = volumes[v][at + 4:at + 4 + n].decode('utf-8', 'replace')
        if name.startswith('NEXT:DISK'):
            entries[-1][1][-1][2] = at + 16
            v += 1
            at = 4
            entries[-1][1].append([v, 0, 0])
            records()
            entries[-1][1][-1][2] = at
            continue
        spans = [[v, at, 0]]
        at += 4 + n + 8
        records()
        spans[-1][2] = at
        entries.append((name, spans))


def payload_offsets(volume, entries):
    """Offsets of chunk payloads (volume 0 only), for flipping bytes inside chunks."""
    out = []
    for name, spans in entries:
        v, begin, end = spans[0]
        if v != 0:
            continue
        n = int32(volume, begin)
        at = begin + 4 + n + 8
        while at < end:
            length = int32(volume, at)
            if length == 0:
                break
            out.append((at + 4, at + 4 + abs(length), at))
            at += 4 + abs(length)
    return out


def touched(spans, damage):
    return any(v == dv and b < de and db < e for v, b, e in spans for dv, db, de in damage)


def volume_names(first, count):
    stem = first[:-4]
    return [first] + ['%s.%03d' % (stem, k) for k in range(2, count + 1)]


def run(args):
    return subprocess.run(args, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode


def main():
    bck, tree, work = sys.argv[1:4]
    shutil.rmtree(work, ignore_errors=True)
    src = os.path.join(work, 'src')
    # Files of up to 4 MiB: one huge file would make the archive one file.
    files = sorted(p for p in (os.path.join(d, f) for d, _, fs in os.walk(tree) for f in fs)
                   if os.path.getsize(p) <= 4 << 20)
    chosen = [files[i * len(files) // 120] for i in range(120)]
    originals = {}
    for i, f in enumerate(chosen):
        rel = 'f%03d_%s' % (i, os.path.basename(f))
        os.makedirs(src, exist_ok=True)
        shutil.copyfile(f, os.path.join(src, rel))
        originals[rel] = open(f, 'rb').read()
    # Random bytes do not deflate: its chunks are stored raw.
    originals['random.bin'] = random.Random(5).randbytes(5 * 16384)
    open(os.path.join(src, 'random.bin'), 'wb').write(originals['random.bin'])

    one = os.path.join(work, 'one', 'a.bck')
    os.makedirs(os.path.dirname(one))
    subprocess.run([bck, 'backup', one, src + '/*.*', '--level', 'fast', '-q', '-y'], check=True)
    size = os.path.getsize(one)
    six = os.path.join(work, 'six', 'a.bck')
    os.makedirs(os.path.dirname(six))
    subprocess.run([bck, 'backup', six, src + '/*.*', '--level', 'fast', '-q', '-y',
                    '--volume-size', str(size * 2 // 11)], check=True)
    six_names = [n for n in volume_names(six, 20) if os.path.exists(n)]

    sound_one = [open(one, 'rb').read()]
    sound_six = [open(n, 'rb').read() for n in six_names]
    map_one = map_entries(sound_one)
    map_six = map_entries(sound_six)
    payloads = payload_offsets(sound_one[0], map_one)
    rng = random.Random(27)

    def flip_in_chunk(vols):
        b, e, _ = payloads[len(payloads) * 2 // 5]
        at = (b + e) // 2
        vols[0][at] ^= 0x10
        return [(0, at, at + 1)]

    def flip_eight(vols):
        hit = []
        for _ in range(8):
            at = rng.randrange(200, len(vols[0]))
            vols[0][at] ^= rng.randrange(1, 256)
            hit.append((0, at, at + 1))
        return hit

    def zero_sector(vols):
        at = len(vols[0]) // 2 // 4096 * 4096
        vols[0][at:at + 4096] = bytes(4096)
        return [(0, at, at + 4096)]

    def wild_chunk_length(vols):
        _, _, lenat = payloads[len(payloads) // 2]
        vols[0][lenat + 3] = 0x3F
        return [(0, lenat, lenat + 4)]

    def wild_name_length(vols):
        v, b, _ = map_one[len(map_one) // 2][1][0]
        vols[v][b + 2] = 0x7F
        return [(v, b, b + 4)]

    def garbage(vols):
        v, b, _ = map_one[len(map_one) // 3][1][0]
        vols[v][b:b] = bytes(rng.randrange(256) for _ in range(1000))
        return []

    def cut(vols):
        at = len(vols[0]) * 3 // 5
        del vols[0][at:]
        return [(0, at, 1 << 62)]

    stored = [p for p in payloads if int32(sound_one[0], p[2]) < 0]
    compressed = [p for p in payloads if int32(sound_one[0], p[2]) > 0]
    attributes = [spans for n, spans in map_one if n == 'FILE:ATTR']

    def flip_in_stored_chunk(vols):
        # A chunk kept raw carries no check of its own.
        b, e, _ = stored[len(stored) // 2]
        at = (b + e) // 2
        vols[0][at] ^= 0x01
        return [(0, at, at + 1)]

    def other_sound_stream(vols):
        # A zlib stream that decodes soundly to other bytes: what the
        # stream's own check lets through.
        b, e, lenat = compressed[len(compressed) * 3 // 5]
        data = bytearray(zlib.decompress(bytes(vols[0][b:e])))
        data[len(data) // 2] ^= 0x01
        payload = zlib.compress(bytes(data), 1)
        vols[0][lenat:e] = struct.pack('<i', len(payload)) + payload
        return [(0, lenat, e)]

    def damaged_attributes(vols):
        _, b, e = attributes[0][0]
        vols[0][(b + e) // 2] ^= 0x10
        return []  # no file's bytes

    def lose_volume_3(vols):
        vols[2] = None
        return [(2, 0, 1 << 62)]

    rows = [('one flipped byte inside a chunk', False, flip_in_chunk),
            ('eight flipped bytes', False, flip_eight),
            ('a zeroed 4 KiB sector', False, zero_sector),
            ('a wild chunk record length', False, wild_chunk_length),
            ('a wild name length', False, wild_name_length),
            ('1,000 bytes of garbage between two entries', False, garbage),
            ('a cut at 60%', False, cut),
            ('volume 3 of %d lost' % len(six_names), True, lose_volume_3)]
    if stored:
        rows.append(('one flipped byte inside a stored (raw) chunk', False, flip_in_stored_chunk))
    if compressed:
        rows.append(('a chunk that decodes soundly to other bytes', False, other_sound_stream))
    if attributes:
        rows.append(('the attributes entry damaged', False, damaged_attributes))
    print('| damage | untouched files | plain restore | --salvage | written as .damaged | named by verify | salvage exit |')
    print('|---|---|---|---|---|---|---|')
    for what, multi, damage in rows:
        sound, entries, names = (sound_six, map_six, six_names) if multi else (sound_one, map_one, [one])
        vols = [bytearray(b) for b in sound]
        hit = damage(vols)
        case = os.path.join(work, 'case')
        shutil.rmtree(case, ignore_errors=True)
        os.makedirs(case)
        archive = os.path.join(case, 'a.bck')
        for name, data in zip(volume_names(archive, len(vols)), vols):
            if data is not None:
                open(name, 'wb').write(data)
        untouched = [os.path.basename(n) for n, spans in entries
                     if not n.startswith('FILE:') and not touched(spans, hit)]
        verify = subprocess.run([bck, 'verify', archive, '--json', '-y'], capture_output=True, text=True).stdout
        named = sum(1 for line in verify.splitlines()
                    if json.loads(line).get('type') in ('damaged', 'lost')
                    and not json.loads(line).get('name', '').startswith('FILE:'))
        counts = []
        for salvage in (False, True):
            out = os.path.join(work, 'out')
            shutil.rmtree(out, ignore_errors=True)
            os.makedirs(out)
            status = run([bck, 'restore', archive, '--to', out, '-q', '-y'] + (['--salvage'] if salvage else []))
            back = sum(1 for n in untouched
                       if os.path.exists(os.path.join(out, n)) and open(os.path.join(out, n), 'rb').read() == originals[n])
            wrong = [n for n in os.listdir(out) if n in originals and open(os.path.join(out, n), 'rb').read() != originals[n]]
            damaged = sum(1 for n in os.listdir(out) if '.damaged' in n)
            counts.append((back, status, damaged, wrong))
        (plain, _, _, wrong1), (salv, status, damaged, wrong2) = counts
        flag = ''.join(' (WRONG under own name after the %s restore: %s)' % (kind, w)
                       for kind, w in (('plain', wrong1), ('salvage', wrong2)) if w)
        print('| %s | %d | %d | %d | %d | %d | %d |%s' % (what, len(untouched), plain, salv, damaged, named, status, flag))


if __name__ == '__main__':
    main()
