#!/bin/sh
# Many small files: bck against tar and zstd on a tree of N small files in
# folders shaped like a home or source tree (a few levels, 5 to 60 files a
# folder, sizes from a few bytes to some KiB, text-like data), in paired
# rounds as compare.sh does. Backup against tar -cf - | zstd -1 -T2, restore
# against zstd -dc | tar -x, a nothing-changed incremental run against
# tar -g (a level-1 run after a level-0 snapshot); median seconds, the
# median of the per-round ratios and peak memory (GNU time, whole pipeline).
# bck keeps its state store in the work folder, never the user's.
#
# usage: small_files.sh BCK CACHE FILES ROUNDS
set -eu

bck=$1 cache=$2 files=$3 rounds=$4

tree="$cache/small-$files"
work="$cache/small-work-$$"

if [ ! -d "$tree" ]; then
    echo "Generating $files small files into $tree"
    mkdir -p "$cache"
    rm -rf "$tree.part"
    python3 - "$tree.part" "$files" <<'PY'
import os, random, sys
root, total = sys.argv[1], int(sys.argv[2])
rng = random.Random(26)
words = [w.encode() for w in "the of and to in is for on that by with as config value name data item list time user file".split()]
made, folder_no = 0, 0
while made < total:
    depth = rng.choice((1, 2, 2, 3, 3, 4))
    parts = [f"d{rng.randrange(40)}" for _ in range(depth - 1)] + [f"f{folder_no}"]
    folder = os.path.join(root, *parts)
    os.makedirs(folder, exist_ok=True)
    folder_no += 1
    for i in range(min(rng.randint(5, 60), total - made)):
        size = min(int(rng.lognormvariate(6.5, 1.2)), 64 * 1024)
        out, n = bytearray(), 0
        while len(out) < size:
            out += rng.choice(words) + (b"\n" if rng.random() < 0.1 else b" ")
        ext = rng.choice((".txt", ".c", ".h", ".json", ".ini", ".md", ""))
        with open(os.path.join(folder, f"file{i}{ext}"), "wb") as f:
            f.write(out[:size])
        made += 1
PY
    mv "$tree.part" "$tree"
fi

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM
export XDG_STATE_HOME="$work/state"

run() {
    name=$1
    shift
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/mem" sh -c "$*" >/dev/null 2>"$work/err" || {
        echo "$name failed:"; cat "$work/err"; exit 1; }
    end=$(date +%s%N)
    echo "$name $(( (end - start) / 1000 )) $(tail -n 1 "$work/mem")" >>"$work/times"
}
fresh() { rm -rf "$work/out"; mkdir -p "$work/out"; sync; }

count=$(find "$tree" -type f | wc -l)
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
echo "Small files: $tree, $count files, $bytes bytes; $rounds paired rounds on $(nproc) cores"

: >"$work/times"
for round in $(seq "$rounds"); do
    rm -rf "$work"/a.* "$work/state" "$work/snap"
    run "backup:bck" "'$bck' backup '$work/a.bck' '$tree/*.* /s' --level fast --yes -q"
    run "backup:peer" "tar -cf - -C '$tree' . | zstd -q -1 -T2 >'$work/a.tar.zst'"
    fresh; run "restore:bck" "'$bck' restore '$work/a.bck' --to '$work/out' --full-path --yes -q"
    fresh; run "restore:peer" "zstd -q -dc '$work/a.tar.zst' | tar -xf - -C '$work/out'"
    rm -rf "$work/out"
    tar -cf /dev/null -g "$work/snap" -C "$tree" .
    run "incremental:bck" "'$bck' backup '$work/b.bck' '$tree/*.* /s' --incremental --level fast --yes -q"
    cp "$work/snap" "$work/snap1"
    run "incremental:peer" "tar -cf - -g '$work/snap1' -C '$tree' . | zstd -q -1 -T2 >'$work/b.tar.zst'"
    rm -f "$work/b.bck" "$work/b.tar.zst" "$work/snap1"
done

python3 - "$work/times" <<'PY'
import statistics, sys
times = {}
for line in open(sys.argv[1]):
    name, us, kb = line.split()
    times.setdefault(name, []).append((int(us) / 1e6, int(kb)))
med = statistics.median
print(f"{'':34} {'median s':>9} {'peak MiB':>9} {'bck/peer':>9}")
for op, peer in (("backup", "tar -cf - | zstd -1 -T2"), ("restore", "zstd -dc | tar -x"),
                 ("incremental", "tar -g (nothing changed)")):
    mine, theirs = times[op + ":bck"], times[op + ":peer"]
    ratio = med([a[0] / b[0] for a, b in zip(mine, theirs)])
    print(f"{op:10} {'bck':23} {med([t for t, _ in mine]):9.3f} {max(k for _, k in mine) / 1024:9.1f} {ratio:9.2f}")
    print(f"{'':10} {peer:23} {med([t for t, _ in theirs]):9.3f} {max(k for _, k in theirs) / 1024:9.1f}")
PY
