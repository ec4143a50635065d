#!/usr/bin/env bash
# Whole trees in one run against the same requests as separate runs and against cat of both
# trees. Makes two trees of N headers of about 20 KB with three classes each (100 files a
# folder), builds the release preset and measures with hyperfine:
#   in sync     --tree L work master, every request leaves its target as it is
#   check       --check --tree L work master on the same trees
#   changing    --tree L from a second work tree whose CFoo sections differ, and back: every
#               file is rewritten (two runs, so that each run of the pair changes every file)
# each next to the listed requests run one process each (xargs), to cat of both trees, and
# (for the changing runs) to two copies of the master tree by cp -r, each made durable with
# sync -f. The goals: a check at most 0.4 times cat of both trees (files in the page cache),
# the two changing runs at most 0.5 times the two copies.
#
#   bench/tree_bench.sh [N...]        default: 1500 10000
#   bench/tree_bench.sh --make DIR N  only make the trees work, work2 and master in DIR
#   PELMORIC_BENCH_RUNS=3             timed runs per command (default 5; separate runs: 1)
#   TMPDIR=/some/disk                 where the trees go (default /tmp)
#
# Needs hyperfine (Debian package hyperfine) and xargs.
set -euo pipefail
cd "$(dirname "$0")/.."

line=$'    m_nCount = m_nCount + GetSize() * 2;  // ordinary text of a C++ source line\r'
# plain BYTES: ordinary CR LF lines, BYTES long, ending in CR LF.
plain() { { yes "$line" || true; } | head -c "$(($1 - 2))"; printf '\r\n'; }

# make_trees DIR N: DIR/work, DIR/work2 (other CFoo contents) and DIR/master (as work).
make_trees() {
  local dir="$1" n="$2" head body foo foo2 i d
  head="$(plain 5000)"
  body="$(plain 4800)"
  foo=$'//%%RaRuz:CFoo%%\r\n'"$body"$'\r\n    first contents\r\n//%%EndRaRuz:CFoo%%\r\n'
  foo2=$'//%%RaRuz:CFoo%%\r\n'"$body"$'\r\n    second contents\r\n//%%EndRaRuz:CFoo%%\r\n'
  local rest=$'//%%RaRuz:CBar%%\r\n'"$body"$'\r\n//%%EndRaRuz:CBar%%\r\n//%%RaRuz:CBaz%%\r\n'"$body"$'\r\n//%%EndRaRuz:CBaz%%\r\n'
  for ((i = 0; i < n; i++)); do
    d="d$((i / 100))"
    if ((i % 100 == 0)); then mkdir -p "$dir/work/$d" "$dir/work2/$d" "$dir/master/$d"; fi
    printf '%s\r\n// file %d\r\n%s%s' "$head" "$i" "$foo" "$rest" >"$dir/work/$d/f$i.h"
    printf '%s\r\n// file %d\r\n%s%s' "$head" "$i" "$foo2" "$rest" >"$dir/work2/$d/f$i.h"
  done
  cp -a "$dir/work/." "$dir/master/"
}

if [ "${1:-}" = "--make" ]; then
  make_trees "$2" "$3"
  exit 0
fi

command -v hyperfine >/dev/null || {
  echo "bench/tree_bench.sh needs hyperfine (sudo apt-get install hyperfine)" >&2
  exit 2
}
cmake --preset release >/dev/null
cmake --build --preset release --target pelmoric >/dev/null
bin="$(pwd)/build/release/pelmoric"
runs="${PELMORIC_BENCH_RUNS:-5}"
sizes=("$@")
[ ${#sizes[@]} -ne 0 ] || sizes=(1500 10000)

for n in "${sizes[@]}"; do
  w="$(mktemp -d "${TMPDIR:-/tmp}/pelmoric-tree-bench-XXXXXX")"
  trap 'rm -rf "$w"' EXIT
  echo "making $n files in each of $w/work, $w/work2 and $w/master" >&2
  make_trees "$w" "$n"
  cd "$w"
  "$bin" --tree L work master --list >list.txt
  "$bin" --tree L work2 master --list >list2.txt
  cp -r master copy
  cat_both="find work master -type f -print0 | xargs -0 cat >/dev/null"
  hyperfine -N --warmup 1 --runs "$runs" --export-markdown "sync-$n.md" --export-csv "sync-$n.csv" \
    -n "tree L, in sync" "$bin --tree L work master" \
    -n "check tree L" "$bin --check --tree L work master" \
    -n "tree L, changing (2 runs)" "sh -c '$bin --tree L work2 master; $bin --tree L work master'" \
    -n "cat of both trees" "sh -c '$cat_both'" \
    -n "two cp -r + sync -f" "sh -c 'cp -rT master copy && sync -f copy && cp -rT master copy && sync -f copy'"
  hyperfine -N --runs 1 --export-markdown "separate-$n.md" \
    -n "separate runs, in sync" "xargs -a list.txt -d '\n' -n 1 $bin" \
    -n "separate check runs" "xargs -a list.txt -d '\n' -n 1 $bin --check" \
    -n "separate runs, changing (2 runs)" \
    "sh -c 'xargs -a list2.txt -d \"\\n\" -n 1 $bin; xargs -a list.txt -d \"\\n\" -n 1 $bin'"
  cat "sync-$n.md" "separate-$n.md"
  # The median of a command (the fourth of the eight columns; a name may hold a comma).
  median() {
    awk -F, -v n="$1" '{ name = $0; for (i = 0; i < 7; i++) sub(/,[^,]*$/, "", name); gsub(/"/, "", name)
                         if (name == n) print $(NF - 4) }' "sync-$n.csv"
  }
  awk -v c="$(median "check tree L")" -v t="$(median "cat of both trees")" \
      -v w="$(median "tree L, changing (2 runs)")" -v p="$(median "two cp -r + sync -f")" 'BEGIN {
    printf "check tree L / cat of both trees   %.2f  (goal <= 0.4)\n", c / t
    printf "changing (2 runs) / two cp -r + sync %.2f  (goal <= 0.5)\n", w / p }'
  cd - >/dev/null
  rm -rf "$w"
  trap - EXIT
done
