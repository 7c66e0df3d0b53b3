#!/bin/sh
# bck against the usual deflate and zstd pipelines on one corpus, in paired
# runs: each round times bck and then every peer on the same data, one after
# the other, so that a busy machine slows both sides of a pair alike. Prints
# the median time of each side, the median of the per-round ratios, sizes and
# peak memory (GNU time's maximum resident set size of the whole pipeline).
#
# usage: compare.sh BCK REPO CACHE SIZE_MB SMALL_FILES ROUNDS
set -eu

bck=$1 repo=$2 cache=$3 size_mb=$4 small=$5 rounds=$6

corpus="$cache/corpus-${size_mb}mb-${small}"
work="$cache/work-$$"
generator="$repo/../shared/bench/make_corpus.py"

if [ ! -d "$corpus" ]; then
    [ -f "$generator" ] || { echo "No corpus generator at $generator"; exit 1; }
    echo "Generating the corpus ($size_mb MB, $small small files) into $corpus"
    mkdir -p "$cache"
    rm -rf "$corpus.part"
    python3 "$generator" "$corpus.part" --size-mb "$size_mb" --small-files "$small" --quiet
    mv "$corpus.part" "$corpus"
fi

mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM
# bck marks what it takes in a state store of the work folder, not the user's.
export XDG_STATE_HOME="$work/state"

# run NAME COMMAND: runs it under GNU time; appends "NAME seconds kilobytes" to $work/times.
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

src="$corpus"
# The files' own bytes (du would count the folders too).
bytes=$(find "$src" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
files=$(find "$src" -type f | wc -l)
echo "Corpus: $src, $files files, $bytes bytes; $rounds paired rounds on $(nproc) cores"

: >"$work/times"
for round in $(seq "$rounds"); do
    rm -f "$work"/a.*
    run "backup:bck" "'$bck' backup '$work/a.bck' '$src/*.* /s' --level fast --yes"
    # The same without the attributes entry, for its cost.
    run "backup:bck-plain" "'$bck' backup '$work/n.bck' '$src/*.* /s' --level fast --yes --no-attributes"
    run "backup:bgzip" "tar -cf - -C '$src' . | bgzip -l 1 -@ 2 >'$work/a.tar.gz'"
    run "backup:pigz" "tar -cf - -C '$src' . | pigz -1 -p 2 >'$work/a.tar.pz'"
    run "backup:zstd" "tar -cf - -C '$src' . | zstd -q -1 -T2 >'$work/a.tar.zst'"

    fresh; run "restore:bck" "'$bck' restore '$work/a.bck' --to '$work/out' --full-path --yes"
    fresh; run "restore:bck-plain" "'$bck' restore '$work/n.bck' --to '$work/out' --full-path --yes"
    fresh; run "restore:bgzip" "bgzip -dc -@ 2 '$work/a.tar.gz' | tar -xf - -C '$work/out'"
    fresh; run "restore:zstd" "zstd -q -dc '$work/a.tar.zst' | tar -xf - -C '$work/out'"
    rm -rf "$work/out"
    run "verify:bck" "'$bck' verify '$work/a.bck'"
    run "verify:bgzip" "bgzip -dc -@ 2 '$work/a.tar.gz' | tar -tf - >/dev/null"
    run "verify:zstd" "zstd -q -dc '$work/a.tar.zst' | tar -tf - >/dev/null"
done

size() { stat -c %s "$1"; }
bck_size=$(( $(size "$work/a.bck") ))
for v in "$work"/a.[0-9][0-9][0-9]; do [ -e "$v" ] && bck_size=$(( bck_size + $(size "$v") )); done

python3 - "$work/times" "$bytes" "$bck_size" "$(size "$work/a.tar.gz")" "$(size "$work/a.tar.pz")" \
    "$(size "$work/a.tar.zst")" "$(size "$work/n.bck")" <<'PY'
import statistics, sys
times, data = {}, int(sys.argv[2])
sizes = {"bck": int(sys.argv[3]), "bgzip": int(sys.argv[4]), "pigz": int(sys.argv[5]), "zstd": int(sys.argv[6])}
for line in open(sys.argv[1]):
    name, us, kb = line.split()
    times.setdefault(name, []).append((int(us) / 1e6, int(kb)))
def med(xs): return statistics.median(xs)
print()
print(f"{'':28} {'median s':>9} {'MB/s':>7} {'peak MiB':>9} {'bck/peer (median of pairs)':>28}")
for op, peers, what in (("backup", ("bgzip", "pigz", "zstd"), "backup --level fast"),
                        ("restore", ("bgzip", "zstd"), "restore into an empty folder"),
                        ("verify", ("bgzip", "zstd"), "verify (peers: decode and list)")):
    mine = times[op + ":bck"]
    print(f"{what}")
    print(f"  {'bck':26} {med([t for t, _ in mine]):9.3f} {data / 1e6 / med([t for t, _ in mine]):7.0f} "
          f"{max(k for _, k in mine) / 1024:9.1f}")
    for p in peers:
        theirs = times[op + ":" + p]
        ratios = [a[0] / b[0] for a, b in zip(mine, theirs)]
        label = {"bgzip": "tar | bgzip -l1 -@2", "pigz": "tar | pigz -1 -p2", "zstd": "tar | zstd -1 -T2"}[p]
        if op != "backup":
            label = {"bgzip": "bgzip -dc -@2 | tar", "zstd": "zstd -dc | tar"}[p]
        print(f"  {label:26} {med([t for t, _ in theirs]):9.3f} {data / 1e6 / med([t for t, _ in theirs]):7.0f} "
              f"{max(k for _, k in theirs) / 1024:9.1f} {med(ratios):28.2f}")
print()
print(f"archive size: {sizes['bck']} bytes, {100 * sizes['bck'] / data:.1f} % of the data")
for p in ("bgzip", "pigz", "zstd"):
    print(f"  bck / {p:6} {sizes['bck'] / sizes[p]:.3f}   ({sizes[p]} bytes)")
plain = int(sys.argv[7])
print()
print("the attributes entry (bck against bck --no-attributes, median of pairs)")
for op in ("backup", "restore"):
    mine, theirs = times[op + ":bck"], times[op + ":bck-plain"]
    ratios = [a[0] / b[0] for a, b in zip(mine, theirs)]
    print(f"  {op:8} {med([t for t, _ in mine]):.3f} s against {med([t for t, _ in theirs]):.3f} s: "
          f"{100 * (med(ratios) - 1):+.1f} %")
print(f"  size     {sizes['bck']} against {plain} bytes: {100 * (sizes['bck'] / plain - 1):+.2f} %")
PY
