#!/bin/sh
# bck on one file past 4 GiB beside the corpus of make bench: backup, verify
# and restore end to end, with the MB/s and the peak memory (GNU time's
# maximum resident set size) of each, so that a large file is seen to go at
# the corpus's pace in the same memory. Each restored file is compared with
# its source, and an --incremental run follows every backup.
#
# The large files are 4 GiB and 1 MiB: "sparse" holds a few MiB of data in
# holes (a disk image; it costs little disk, and its holes stay holes when
# restored), "data" repeats the corpus's bytes (needs about 10 GiB of free
# space for the file, its archive and its restored copy). "volumes" stores
# the sparse file uncompressed in volumes of 2,500,000,000 bytes, so that
# records lie past 2^31 within a volume and the file goes on in the next
# one (about 4 GiB of archive on disk); not in the default KINDS.
#
# usage: large_file.sh BCK CORPUS WORK [KINDS]   (KINDS: "sparse data" by default)
set -eu

bck=$1 corpus=$2 work=$3/large-$$ kinds=${4:-sparse data}
size=$(( (4 << 30) + (1 << 20) ))

[ -d "$corpus" ] || { echo "No corpus at $corpus (make bench generates it)"; exit 1; }
mkdir -p "$work"
trap 'rm -rf "$work"' EXIT INT TERM
# bck marks what it takes in a state store of the work folder, not the user's.
export XDG_STATE_HOME="$work/state"

# run NAME BYTES COMMAND: times it under GNU time; prints a row of the table.
run() {
    name=$1 bytes=$2
    shift 2
    start=$(date +%s%N)
    /usr/bin/time -f "%M" -o "$work/mem" sh -c "$*" >/dev/null 2>"$work/err" || {
        echo "$name failed:"; cat "$work/err"; exit 1; }
    end=$(date +%s%N)
    awk -v n="$name" -v b="$bytes" -v us=$(( (end - start) / 1000 )) -v kb="$(tail -n 1 "$work/mem")" \
        'BEGIN { printf "  %-26s %9.2f %8s %9.1f\n", n, us / 1e6, (b > 0 ? sprintf("%.0f", b / us) : "-"), kb / 1024 }'
}

# One tree end to end: backup, verify, info, restore, compare, incremental.
measure() {
    label=$1 tree=$2
    bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
    echo "$label: $(find "$tree" -type f | wc -l) files, $bytes bytes, $(du -sk "$tree" | cut -f1) KiB on disk"
    rm -f "$work"/a.*
    run "backup --level fast" "$bytes" "'$bck' backup '$work/a.bck' '$tree/*.* /s' --level fast --yes -q"
    run "verify" "$bytes" "'$bck' verify '$work/a.bck' -q"
    total=$("$bck" info "$work/a.bck" --json | sed -n 's/^  "total_size": \([0-9]*\).*/\1/p')
    [ "$total" -gt "$bytes" ] || { echo "info gives the total $total for $bytes bytes of files"; exit 1; }
    rm -rf "$work/out"
    mkdir -p "$work/out"
    sync
    run "restore into a folder" "$bytes" "'$bck' restore '$work/a.bck' --to '$work/out' --yes -q"
    for f in "$tree"/*; do
        cmp "$f" "$work/out/$(basename "$f")" || { echo "$f was not restored as it was"; exit 1; }
    done
    echo "  restored identical, $(du -sk "$work/out" | cut -f1) KiB on disk"
    rm -rf "$work/out"
    run "backup --incremental" 0 "'$bck' backup '$work/b.bck' '$tree/*.* /s' --incremental --yes -q"
    echo
}

printf "  %-26s %9s %8s %9s\n" "" "seconds" "MB/s" "peak MiB"
# The files a backup takes: hidden folders are not entered.
taken() { (cd "$corpus" && find . -type f ! -path './.*' ! -path './*/.*' "$@"); }
bytes=$(taken -printf '%s\n' | awk '{ s += $1 } END { printf "%.0f\n", s }')
echo "corpus: $(taken | wc -l) files, $bytes bytes"
run "backup --level fast" "$bytes" "'$bck' backup '$work/a.bck' '$corpus/*.* /s' --level fast --yes -q"
run "verify" "$bytes" "'$bck' verify '$work/a.bck' -q"
mkdir -p "$work/out"
sync
run "restore into a folder" "$bytes" "'$bck' restore '$work/a.bck' --to '$work/out' --full-path --yes -q"
# File by file: folders without files are not stored.
taken | while IFS= read -r f; do
    cmp -s "$corpus/$f" "$work/out$corpus/$f" || { echo "$f was not restored as it was"; exit 1; }
done
rm -rf "$work/out"
echo

for kind in $kinds; do
    tree="$work/$kind"
    mkdir -p "$tree"
    case $kind in
    sparse | volumes)
        # 4 MiB of the corpus's bytes at the start, in the middle and at the end.
        truncate -s "$size" "$tree/disk.img"
        for at in 0 2048 4092; do
            find "$corpus" -type f -print0 | sort -z | xargs -0 cat 2>/dev/null | head -c $((4 << 20)) |
                dd of="$tree/disk.img" bs=1M seek="$at" conv=notrunc status=none
        done
        ;;
    data)
        (while :; do find "$corpus" -type f -print0 | sort -z | xargs -0 cat; done) 2>/dev/null | head -c "$size" >"$tree/data.bin"
        ;;
    *) echo "unknown kind $kind"; exit 1 ;;
    esac
    echo small >"$tree/small.txt"
    if [ "$kind" = volumes ]; then
        echo "volumes: $size bytes stored uncompressed in volumes of 2500000000 bytes"
        rm -f "$work"/a.*
        run "backup --level none" "$size" "'$bck' backup '$work/a.bck' '$tree/*.* /s' --level none --volume-size 2500000000 --yes -q"
        [ -f "$work/a.002" ] && [ "$(stat -c %s "$work/a.bck")" -gt 2147483648 ] || { echo "no volume past 2 GiB"; exit 1; }
        run "verify" "$size" "'$bck' verify '$work/a.bck' -q"
        mkdir -p "$work/out"
        run "restore into a folder" "$size" "'$bck' restore '$work/a.bck' --to '$work/out' --yes -q"
        cmp "$tree/disk.img" "$work/out/disk.img" || { echo "disk.img was not restored as it was"; exit 1; }
        echo "  restored identical"
        rm -rf "$work/out" "$work"/a.* "$tree"
        echo
        continue
    fi
    measure "$kind" "$tree"
    rm -rf "$tree"
done
