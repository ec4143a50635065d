#!/usr/bin/env bash
# Whole-command benchmarks of pelmoric next to the programs that do the least the same job
# could: dd (the same bytes read and written durably) and cp. Builds the release preset,
# makes every input in a temporary folder, measures each group side by side with hyperfine
# (every run starts from the same input, restored by --prepare), takes peak memory from
# /usr/bin/time, and prints one table of ratios with the target each one must meet. The anchors
# are what the same job cannot go below: cat of the text for a check, the plain text for text
# made to be searched slowly, bench/save_floor.cpp (read, write in 8 MB chunks handed to the
# disk at once, fsync, rename) for a durable save, cp for a small file.
#
# The checks, which write nothing and take a few milliseconds, are timed in pairs instead
# (bench/pairs.cpp): the command and its anchor in turn, each started directly (no shell, output
# to /dev/null), the ratio taken pair by pair and its median printed with the lowest and the
# highest. How a mapped file costs depends on how the page cache holds it, so each check runs
# on files in two states: as written (by a pipe into the file: small pages, the common case
# for a file just saved) and read back (its cache dropped, then read whole once: readahead
# leaves it in large pages). Rows of the second state say "(read back)".
#
#   bench/run.sh               the whole set (a few minutes)
#   PELMORIC_BENCH_ONLY=checks the checks alone (well under a minute)
#   PELMORIC_BENCH_RUNS=3      timed runs per command (default 8; 20 KB cases run 10x as many)
#   PELMORIC_BENCH_PAIRS=31    pairs per check (default 21)
#   PELMORIC_BENCH_BUILD_DIR=build/x   build there (Release) instead of the release preset
#   TMPDIR=/some/disk          where the inputs go (default /tmp): put it on the disk to judge
#
# Needs hyperfine and /usr/bin/time (Debian packages hyperfine and time); exits 0 when every
# target is met, 1 when one is missed, 2 when something needed is missing.
set -euo pipefail
cd "$(dirname "$0")/.."

missing=()
command -v hyperfine >/dev/null || missing+=(hyperfine)
[ -x /usr/bin/time ] || missing+=(time)
command -v cmake >/dev/null || missing+=(cmake)
command -v c++ >/dev/null || missing+=(g++)
if [ ${#missing[@]} -ne 0 ]; then
  echo "bench/run.sh needs: ${missing[*]} (sudo apt-get install ${missing[*]})" >&2
  exit 2
fi

runs="${PELMORIC_BENCH_RUNS:-8}"
pairs_n="${PELMORIC_BENCH_PAIRS:-21}"
only="${PELMORIC_BENCH_ONLY:-}"
# Whether a group of rows is measured in this run: all of them, or the checks alone.
want() { [ -z "$only" ] || [ "$1" = "$only" ]; }
if [ -n "${PELMORIC_BENCH_BUILD_DIR:-}" ]; then
  cmake -S . -B "$PELMORIC_BENCH_BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$PELMORIC_BENCH_BUILD_DIR" --target pelmoric >/dev/null
  bin="$(cd "$PELMORIC_BENCH_BUILD_DIR" && pwd)/pelmoric"
else
  cmake --preset release >/dev/null
  cmake --build --preset release --target pelmoric >/dev/null
  bin="$(pwd)/build/release/pelmoric"
fi

w="$(mktemp -d "${TMPDIR:-/tmp}/pelmoric-bench-XXXXXX")"
trap 'rm -rf "$w"' EXIT
c++ -O2 -D_GNU_SOURCE -o "$w/save_floor" bench/save_floor.cpp
c++ -O2 -o "$w/pairs" bench/pairs.cpp
floor_bin="$w/save_floor"
pairs_bin="$w/pairs"
cd "$w"
mkdir -p src dst pristine results

MB=$((1024 * 1024))
line=$'    m_nCount = m_nCount + GetSize() * 2;  // ordinary text of a C++ source line\r'
# plain BYTES: ordinary CR LF lines, BYTES long, ending in CR LF.
plain() { { yes "$line" || true; } | head -c "$(($1 - 2))"; printf '\r\n'; }
begin() { printf '%s\r\n' "//%%RaRuz:$1%%"; }
end() { printf '%s\r\n' "//%%EndRaRuz:$1%%"; }
section() { begin "$1"; printf '%s\r\n' "    old contents of $1"; end "$1"; }

echo "making inputs in $w" >&2
if want all; then
# 100 MB, one section, shaped so that each command reads and writes about 100 MB:
#   H: the section in the middle; F: a 100 MB head in front of the section; L: the section
#   holds the 100 MB. The counterparts of F and L are small files with that section.
{ plain $((50 * MB)); section CFoo; plain $((50 * MB)); } >pristine/h100.cpp
{ plain $((100 * MB)); section CFoo; } >pristine/f100.cpp
{ plain 4096; begin CFoo; plain $((100 * MB)); end CFoo; plain 4096; } >pristine/l100.cpp
{ plain 2048; section CFoo; plain 2048; } >pristine/small.cpp
# 20 KB with five sections, the usual file.
{ for c in CA CB CFoo CD CE; do plain 3800; section "$c"; done; } >pristine/s20.cpp
fi
# The texts of the scale rows and of the checks, written 4 KB at a time (written/src: the page
# cache holds them in small pages, as a file just written by a program that writes in small
# pieces). Scale: 100,000 sections of one name in 50 MB against one section holding 50 MB; and
# a 50 MB file of marker near-misses against a plain 50 MB file, both without the marker.
mkdir -p written/src written/dst readback/src readback/dst
written() { dd of="written/src/$1" bs=4096 iflag=fullblock status=none; }
awk 'BEGIN { body = ""; for (i = 0; i < 10; i++) body = body "    int m_nValue" i " = 0;  // text\r\n";
             for (i = 0; i < 100000; i++) printf "//%%%%RaRuz:CFoo%%%%\r\n%s//%%%%EndRaRuz:CFoo%%%%\r\n", body }' |
  written many.cpp
{ begin CFoo; plain "$(stat -c %s written/src/many.cpp)"; end CFoo; } | written one.cpp
{ yes "//%%RaRuz:CFo" || true; } | head -c $((50 * MB)) | written near.cpp
# Whole marker lines of another name, which differ from CFoo's in one letter only.
{ yes "//%%RaRuz:CFoX%%" || true; } | head -c $((50 * MB)) | written nearx.cpp
plain $((50 * MB)) | written plain50.cpp
# Marker fragments, where every other byte could start a marker: 50 MB of "/%" and of "//%%",
# searched by H --check against the plain 50 MB; and L --check from a section holding 50 MB of
# lone CRs (its marker lines end in LF) against one holding 50 MB of plain text.
{ yes '/%' | tr -d '\n' || true; } | head -c $((50 * MB)) | written frag1.cpp
{ yes '//%%' | tr -d '\n' || true; } | head -c $((50 * MB)) | written frag2.cpp
{ printf '%s\n' "//%%RaRuz:CFoo%%"; head -c $((50 * MB)) /dev/zero | tr '\0' '\r'
  printf '\n%s\n' "//%%EndRaRuz:CFoo%%"; } | written crs.cpp
{ begin CFoo; plain $((50 * MB)); end CFoo; } | written plainsec.cpp
checked="many one near nearx plain50 frag1 frag2 crs plainsec"
# The same texts read back (readback/src): copied, made durable, dropped from the cache and read
# once, so that readahead leaves them in large pages. The small counterparts of L in both.
{ plain 2048; section CFoo; plain 2048; } >written/dst/small.cpp
for f in $checked; do
  cp "written/src/$f.cpp" "readback/src/$f.cpp"
  sync "written/src/$f.cpp" "readback/src/$f.cpp"
  dd if="readback/src/$f.cpp" iflag=nocache count=0 status=none
  cat "readback/src/$f.cpp" >/dev/null
done
for s in written readback; do
  for f in many one crs plainsec; do cp written/dst/small.cpp "$s/dst/$f.cpp"; done
done
if want all; then
  for f in many one near plain50; do cp "written/src/$f.cpp" "pristine/$f.cpp"; done
fi

# Restores the named files from pristine/ and flushes, so that every run starts alike and
# none pays for the writes of the one before.
restore() { echo "rm -f out; for f in $*; do cp pristine/\$(basename \$f) \$f; done; sync"; }

# bench GROUP RUNS [NAME COMMAND PREPARE]... : one hyperfine group, measured side by side.
# ignore_status=-i accepts a nonzero exit status (--check exits 1 when the file would change).
bench() {
  local group="$1" n="$2"
  shift 2
  local args=()
  while [ $# -ge 3 ]; do
    args+=(--command-name "$1" --prepare "$3" "$2")
    shift 3
  done
  hyperfine --style basic --warmup 1 --runs "$n" --export-csv "results/$group.csv" ${ignore_status:-} \
    "${args[@]}" >"results/$group.log" 2>&1 || { cat "results/$group.log" >&2; exit 1; }
}
# The median of a command's runs: one slow run on a busy machine does not move it.
mean() { awk -F, -v n="$2" '$1 == n { print $4 }' "results/$1.csv"; }

if want all; then
# The files each command works on, restored before each run.
cp pristine/h100.cpp src/h100.cpp
cp pristine/f100.cpp src/f100.cpp
cp pristine/small.cpp dst/f100.cpp
cp pristine/l100.cpp src/l100.cpp
cp pristine/small.cpp dst/l100.cpp
restore_small_dst="rm -f out; cp pristine/small.cpp dst/f100.cpp; cp pristine/small.cpp dst/l100.cpp; sync"
# The baselines write over an existing file too, as the tool does: one of the size of the
# file the command replaces (freeing the old blocks is part of the work).
over_big="cp pristine/h100.cpp out; sync"
over_small="cp pristine/small.cpp out; sync"

echo "100 MB ..." >&2
bench big "$runs" \
  "H" "$bin H src/h100.cpp - CFoo" "$(restore src/h100.cpp)" \
  "F" "$bin F src/f100.cpp dst src" "$restore_small_dst" \
  "L" "$bin L src/l100.cpp dst src CFoo" "$restore_small_dst" \
  "dd big" "dd if=src/h100.cpp of=out bs=128M conv=fsync status=none" "$over_big" \
  "dd small" "dd if=src/h100.cpp of=out bs=128M conv=fsync status=none" "$over_small" \
  "cp" "cp src/h100.cpp out" "$over_small"

# H then A on the same 100 MB file: two whole rewrites, against two durable copies by dd, and
# against the floor: writing 100 MB over a 100 MB file and making it durable, twice (dd from
# /dev/zero reads nothing from the disk).
over_two="cp pristine/h100.cpp out; cp pristine/h100.cpp out2; sync"
bench twice "$runs" \
  "H then A" "sh -c '$bin H src/h100.cpp - CFoo && $bin A src/h100.cpp - CFoo'" "$(restore src/h100.cpp)" \
  "dd twice" "sh -c 'dd if=src/h100.cpp of=out bs=128M conv=fsync status=none && dd if=src/h100.cpp of=out2 bs=128M conv=fsync status=none'" "$over_two" \
  "floor" "sh -c 'dd if=/dev/zero of=out bs=100M count=1 conv=fsync status=none && dd if=/dev/zero of=out2 bs=100M count=1 conv=fsync status=none'" "$over_two" \
  "save floor" "sh -c '$floor_bin src/h100.cpp out && $floor_bin src/h100.cpp out2'" "$over_two"

# Peak memory of each command, one run each from the pristine input.
rss() {
  eval "$2"
  /usr/bin/time -f '%M' -o "results/rss-$1" "${@:3}" >/dev/null 2>&1 || true
  tail -n 1 "results/rss-$1"
}
rss_h=$(rss H "$(restore src/h100.cpp)" "$bin" H src/h100.cpp - CFoo)
rss_f=$(rss F "$restore_small_dst" "$bin" F src/f100.cpp dst src)
rss_l=$(rss L "$restore_small_dst" "$bin" L src/l100.cpp dst src CFoo)
# In place (a second name keeps the file from being replaced) and in a batch, which keeps the
# texts of its requests in memory until each changed file is saved once.
printf 'H src/h100.cpp - CFoo\nA src/h100.cpp - CBar\n' >batch.txt
rss_inplace=$(rss in-place "$(restore src/h100.cpp); ln -f src/h100.cpp src/h100-link.cpp" "$bin" H src/h100.cpp - CFoo)
rss_batch=$(rss batch "rm -f src/h100-link.cpp; $(restore src/h100.cpp)" "$bin" --batch batch.txt)
rss_batchinplace=$(rss batch-in-place "$(restore src/h100.cpp); ln -f src/h100.cpp src/h100-link.cpp" "$bin" --batch batch.txt)
rm -f src/h100-link.cpp

echo "20 KB ..." >&2
cp pristine/s20.cpp src/s20.cpp
cp pristine/s20.cpp dst/s20.cpp
bench small $((runs * 10)) \
  "H" "$bin H src/s20.cpp - CFoo" "$(restore src/s20.cpp)" \
  "F" "$bin F src/s20.cpp dst src" "cp pristine/small.cpp dst/s20.cpp; sync" \
  "L" "$bin L src/s20.cpp dst src CFoo" "cp pristine/small.cpp dst/s20.cpp; sync" \
  "cp" "cp src/s20.cpp out" "cp pristine/s20.cpp out; sync" \
  "dd" "dd if=src/s20.cpp of=out conv=fsync status=none" "cp pristine/s20.cpp out; sync" \
  "H then A" "sh -c '$bin H src/s20.cpp - CFoo && $bin A src/s20.cpp - CFoo'" "$(restore src/s20.cpp)" \
  "two cp" "sh -c 'cp src/s20.cpp out && cp src/s20.cpp out2'" "cp pristine/s20.cpp out; cp pristine/s20.cpp out2; sync" \
  "two dd" "sh -c 'dd if=src/s20.cpp of=out conv=fsync status=none && dd if=src/s20.cpp of=out2 conv=fsync status=none'" "cp pristine/s20.cpp out; cp pristine/s20.cpp out2; sync"

echo "scale ..." >&2
cp pristine/many.cpp src/many.cpp
cp pristine/one.cpp src/one.cpp
cp pristine/near.cpp src/near.cpp
cp pristine/plain50.cpp src/plain50.cpp
cp pristine/small.cpp dst/many.cpp
cp pristine/small.cpp dst/one.cpp
bench scale "$runs" \
  "L many" "$bin L src/many.cpp dst src CFoo" "cp pristine/small.cpp dst/many.cpp; sync" \
  "L one" "$bin L src/one.cpp dst src CFoo" "cp pristine/small.cpp dst/one.cpp; sync" \
  "H near" "$bin H src/near.cpp - CFoo" "$(restore src/near.cpp)" \
  "H plain" "$bin H src/plain50.cpp - CFoo" "$(restore src/plain50.cpp)"
fi

# check NAME A ... --vs B ...: the pairs of a check against its anchor, in both states; each
# state's line in results/pairs-NAME-STATE.
check() {
  local name="$1" s
  shift
  for s in written readback; do
    (cd "$s" && "$pairs_bin" "$pairs_n" -- "$@") >"results/pairs-$name-$s" ||
      { echo "bench/run.sh: the pairs of $name ($s) failed" >&2; exit 1; }
  done
}
echo "checks ..." >&2
check plain "$bin" --check H src/plain50.cpp - CFoo --vs cat src/plain50.cpp
for f in near nearx frag1 frag2; do
  check "$f" "$bin" --check H "src/$f.cpp" - CFoo --vs "$bin" --check H src/plain50.cpp - CFoo
done
check many "$bin" --check L src/many.cpp dst src CFoo --vs "$bin" --check L src/one.cpp dst src CFoo
check crs "$bin" --check L src/crs.cpp dst src CFoo --vs "$bin" --check L src/plainsec.cpp dst src CFoo

# One row: CASE MEASURED BASELINE RATIO LIMIT [SPREAD].
status=0
row() {
  local verdict="" limit="-"
  if [ "$5" != "-" ]; then
    limit="<= $5"
    verdict=ok
    awk -v r="$4" -v l="$5" 'BEGIN { exit !(r <= l) }' || { verdict=MISSED; status=1; }
  fi
  printf '%-50s %12s %12s %7s %7s  %-6s %s\n' "$1" "$2" "$3" "$4" "$limit" "$verdict" "${6:-}"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
ms() { awk -v s="$1" 'BEGIN { printf "%.1f ms", s * 1000 }'; }
# The row LABEL of group GROUP's command A against its command B: compare GROUP A B LABEL TARGET.
compare() {
  local t b
  t=$(mean "$1" "$2")
  b=$(mean "$1" "$3")
  row "$4" "$(ms "$t")" "$(ms "$b")" "$(ratio "$t" "$b")" "$5"
}

# The rows of check NAME, LABEL TARGET: the median ratio of its pairs, with their lowest and
# highest, in each state.
checkrows() {
  local s label a b lo med hi
  for s in written readback; do
    label="$2"
    [ "$s" = readback ] && label="$2 (read back)"
    read -r a b lo med hi <"results/pairs-$1-$s"
    row "$label" "$(ms "$a")" "$(ms "$b")" "$med" "$3" "$lo..$hi"
  done
}

echo
printf '%-50s %12s %12s %7s %7s  %-6s %s\n' "case" "pelmoric" "baseline" "ratio" "target" "" "pairs"
if want all; then
cp_=$(mean big cp)
for c in H F L; do
  t=$(mean big "$c")
  # H replaces a 100 MB file, F and L a small one: dd writes over a file of that size.
  if [ "$c" = H ]; then dd=$(mean big "dd big"); over="100 MB"; else dd=$(mean big "dd small"); over="4 KB"; fi
  row "100 MB $c vs dd over $over" "$(ms "$t")" "$(ms "$dd")" "$(ratio "$t" "$dd")" 1.3
  row "100 MB $c vs cp" "$(ms "$t")" "$(ms "$cp_")" "$(ratio "$t" "$cp_")" "-"
done
t=$(mean twice "H then A")
dd=$(mean twice "dd twice")
row "100 MB H then A vs two dd copies" "$(ms "$t")" "$(ms "$dd")" "$(ratio "$t" "$dd")" 1.3
floor=$(mean twice floor)
row "100 MB H then A vs 2 x write + fsync" "$(ms "$t")" "$(ms "$floor")" "$(ratio "$t" "$floor")" "-"
floor=$(mean twice "save floor")
row "100 MB H then A vs save floor" "$(ms "$t")" "$(ms "$floor")" "$(ratio "$t" "$floor")" 1.1
size_kb=$(($(stat -c %s pristine/h100.cpp) / 1024))
for c in H F L; do
  eval "r=\$rss_$(echo "$c" | tr 'A-Z' 'a-z')"
  row "100 MB $c peak memory / file size" "$((r / 1024)) MB" "$((size_kb / 1024)) MB" \
    "$(ratio "$r" "$size_kb")" 1.2
done
for c in "inplace:in place" "batch:in a batch" "batchinplace:in place in a batch"; do
  eval "r=\$rss_${c%%:*}"
  row "100 MB H ${c#*:} peak / file" "$((r / 1024)) MB" "$((size_kb / 1024)) MB" \
    "$(ratio "$r" "$size_kb")" 2.0
done
cp_=$(mean small cp)
dd=$(mean small dd)
for c in H F L; do
  t=$(mean small "$c")
  row "20 KB $c vs cp" "$(ms "$t")" "$(ms "$cp_")" "$(ratio "$t" "$cp_")" 1.5
  row "20 KB $c vs dd conv=fsync" "$(ms "$t")" "$(ms "$dd")" "$(ratio "$t" "$dd")" "-"
done
compare scale "L many" "L one" "50 MB L 100,000 sections vs one" 2
compare small "H then A" "two cp" "20 KB H then A vs two cp" 1.1
# The same two copies, each made durable (one fsync a copy; a save makes its temporary file
# durable before the rename and its folder after it).
compare small "H then A" "two dd" "20 KB H then A vs two dd conv=fsync" -
compare scale "H near" "H plain" "50 MB H near-misses vs plain" 2
fi
checkrows plain "50 MB H --check vs cat" 1.2
checkrows near "50 MB H --check //%%RaRuz:CFo vs plain" 1.5
checkrows nearx "50 MB H --check //%%RaRuz:CFoX%% vs plain" 1.5
checkrows many "50 MB L --check 100,000 sections vs one" 1.5
checkrows frag1 "50 MB H --check /%/% vs plain" 1.5
checkrows frag2 "50 MB H --check //%% vs plain" 1.5
checkrows crs "50 MB L --check lone CRs vs plain" 1.5
echo
echo "pelmoric: $bin; inputs in ${TMPDIR:-/tmp} ($(df -T "$w" | awk 'NR == 2 { print $2 }')); $runs runs each, checks $pairs_n pairs each"
exit "$status"
