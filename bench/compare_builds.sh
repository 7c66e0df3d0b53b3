#!/bin/sh
# Two bck builds against each other on whole backups of one tree, in paired
# runs (A B, then B A, ...: which one goes first alternates, so that neither
# always finds the other's leftovers), first with a warm page cache and then,
# where the cache can be dropped (root), with a cold one before every run.
# Prints per cache state the median time of each side and the median of the
# per-pair ratios A/B (below 1: A is faster) with their quartiles.
#
# usage: compare_builds.sh BCK_A BCK_B TREE [ROUNDS] [-- extra bck backup options]
#
# The archive is written to a scratch folder under SCRATCH (default: the usual
# temporary folder), which must lie outside the tree; it is removed at the end.
set -eu

usage() { echo "usage: $0 BCK_A BCK_B TREE [ROUNDS] [-- extra bck backup options]" >&2; exit 2; }

[ $# -ge 3 ] || usage
bck_a=$1 bck_b=$2 tree=$3
shift 3
rounds=10
if [ $# -gt 0 ] && [ "$1" != "--" ]; then rounds=$1; shift; fi
if [ $# -gt 0 ]; then [ "$1" = "--" ] || usage; shift; fi
# What is left in "$@" goes to every bck backup.

for b in "$bck_a" "$bck_b"; do [ -x "$b" ] || { echo "Not an executable: $b" >&2; exit 2; }; done
[ -d "$tree" ] || { echo "Not a folder: $tree" >&2; exit 2; }
case $rounds in ''|*[!0-9]*|0) usage ;; esac

tree=$(realpath "$tree")
work=$(mktemp -d -p "${SCRATCH:-}" compare-builds.XXXXXX)
trap 'rm -rf "$work"' EXIT
trap 'exit 130' INT TERM
# bck marks what it takes in a state store of the work folder, not the user's.
export XDG_STATE_HOME="$work/state"
case $(realpath "$work")/ in
    "$tree"/*) echo "The scratch folder $work lies inside the tree; set SCRATCH" >&2; exit 2 ;;
esac

drop_caches() { { sync && echo 3 >/proc/sys/vm/drop_caches; } 2>/dev/null; }

# backup STATE SIDE BCK [options...]: one timed backup; appends "STATE SIDE microseconds".
# The last archive's pages are written out first, so that no run pays for them.
backup() {
    run_state=$1 run_side=$2 run_bck=$3
    shift 3
    rm -f "$work"/a.bck "$work"/a.[0-9][0-9][0-9]
    if [ "$run_state" = cold ]; then drop_caches; else sync; fi
    start=$(date +%s%N)
    "$run_bck" backup -q --yes "$work/a.bck" "$tree/*.* /s" "$@" >/dev/null 2>"$work/err" || {
        echo "$run_side ($run_bck) failed:" >&2; cat "$work/err" >&2; exit 1; }
    end=$(date +%s%N)
    echo "$run_state $run_side $(( (end - start) / 1000 ))" >>"$work/times"
}

states=warm
if drop_caches; then states="warm cold"; else echo "Cannot drop the page cache (not root?): warm runs only"; fi

files=$(find "$tree" -type f | wc -l)
bytes=$(find "$tree" -type f -printf '%s\n' | awk '{ s += $1 } END { print s + 0 }')
echo "Tree: $tree, $files files, $bytes bytes; $rounds pairs per cache state on $(nproc) cores"
echo "A: $bck_a"
echo "B: $bck_b"
[ $# -eq 0 ] || echo "bck backup options: $*"

: >"$work/times"
for state in $states; do
    # One unmeasured run of each fills the cache for the warm pairs.
    if [ "$state" = warm ]; then
        backup warmup A "$bck_a" "$@"
        backup warmup B "$bck_b" "$@"
    fi
    for round in $(seq "$rounds"); do
        if [ $((round % 2)) -eq 1 ]; then
            backup "$state" A "$bck_a" "$@"; backup "$state" B "$bck_b" "$@"
        else
            backup "$state" B "$bck_b" "$@"; backup "$state" A "$bck_a" "$@"
        fi
    done
done

python3 - "$work/times" <<'PY'
import statistics, sys
runs = {}
for line in open(sys.argv[1]):
    state, side, us = line.split()
    runs.setdefault((state, side), []).append(int(us) / 1e6)
print()
print(f"{'cache':6} {'A median s':>11} {'B median s':>11} {'A/B median':>11} {'A/B quartiles':>16}")
for state in ("warm", "cold"):
    if (state, "A") not in runs:
        continue
    a, b = runs[(state, "A")], runs[(state, "B")]
    # The nth run of each side belong to the same pair.
    ratios = [x / y for x, y in zip(a, b)]
    # The spread of the middle half of the pairs tells how far to trust the median.
    q = statistics.quantiles(ratios, n=4) if len(ratios) > 1 else ratios * 3
    spread = f"{q[0]:.3f} .. {q[2]:.3f}"
    print(f"{state:6} {statistics.median(a):11.3f} {statistics.median(b):11.3f} "
          f"{statistics.median(ratios):11.3f} {spread:>16}")
PY
