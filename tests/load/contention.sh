#!/bin/bash
# Many runs at once on shared files: 16 processes of single, batch and tree runs on 50 files
# under w/ and their counterparts under m/, every single or batch request adding a class of its
# own (H or A), tree runs copying all of w's classes into m (--tree L w m) while they last. Afterwards every
# class that a request reported added must stand in its file exactly once. Prints the counts:
#   requests, failed requests, lost updates (added and reported done, but not in the file).
# Not part of the test run; it takes about a minute.
#   tests/load/contention.sh PELMORIC [SINGLE_PROCS BATCH_PROCS TREE_PROCS]
# The environment passes through (PELMORIC_LOCK_TIMEOUT, PELMORIC_EOL, ...).
set -u
bin=$(realpath "$1")
nSingle=${2:-6} nBatch=${3:-6} nTree=${4:-4}
nFiles=50 nSingleRuns=100 nBatches=5 nBatchLines=100 nTreeRuns=10
dir=$(mktemp -d "${TMPDIR:-/tmp}/pelmoric-load-XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir" || exit 2
mkdir -p w m out
for ((f = 0; f < nFiles; ++f)); do
  printf '// w%02d\r\n' "$f" > "w/f$f.h"
  printf '// m%02d\r\n' "$f" > "m/f$f.h"
done

# A line "OK FILE CLASS" for every request that said it was done, "FAIL" for one that failed.
single() {
  local p=$1 k f root cls
  for ((k = 0; k < nSingleRuns; ++k)); do
    f=$(( (p * 7 + k * 13) % nFiles )); root=$([ $((k % 2)) = 0 ] && echo w || echo m)
    cls="CS${p}_$k"
    if "$bin" --exit-code H "$root/f$f.h" - "$cls" 2>/dev/null; then
      echo "OK $root/f$f.h $cls"
    else
      echo FAIL
    fi
  done > "out/single$p"
}
batch() {
  local p=$1 b k f root cls letter
  for ((b = 0; b < nBatches; ++b)); do
    : > "out/r$p.$b"
    for ((k = 0; k < nBatchLines; ++k)); do
      f=$(( (p * 11 + b * 17 + k * 3) % nFiles )); root=$([ $((k % 3)) = 0 ] && echo m || echo w)
      letter=$([ $((k % 2)) = 0 ] && echo H || echo A)
      echo "$letter $root/f$f.h - CB${p}_${b}_$k" >> "out/r$p.$b"
    done
    "$bin" --batch "out/r$p.$b" 2> "out/err$p.$b"
    # A failed request's lines begin with its origin; its class was not added.
    awk -v failed="$(grep -oE "^out/r$p\.$b:[0-9]+:" "out/err$p.$b" | sort -u | cut -d: -f2 | tr '\n' ' ')" '
      BEGIN { n = split(failed, a, " "); for (i = 1; i <= n; ++i) bad[a[i]] = 1 }
      { if (NR in bad) print "FAIL"; else print "OK", $2, $4 }' "out/r$p.$b"
  done > "out/batch$p"
}
# Tree runs go on while the others last, up to nTreeRuns each.
tree() {
  local p=$1 t
  for ((t = 0; t < nTreeRuns; ++t)); do
    [ -e out/done ] && break
    "$bin" --tree L w m 2>&1 >/dev/null | tail -1
  done > "out/tree$p"
}

start=$(date +%s.%N)
otherPids=() treePids=()
for ((p = 0; p < nSingle; ++p)); do single "$p" & otherPids+=($!); done
for ((p = 0; p < nBatch; ++p)); do batch "$p" & otherPids+=($!); done
for ((p = 0; p < nTree; ++p)); do tree "$p" & treePids+=($!); done
wait "${otherPids[@]}"
touch out/done
wait
seconds=$(echo "$(date +%s.%N) - $start" | bc)

requests=$(cat out/single* out/batch* | wc -l)
failed=$(cat out/single* out/batch* | grep -c '^FAIL')
lost=0
while read -r _ file cls; do
  n=$(grep -c -F "//%%RaRuz:$cls%%" "$file")
  [ "$n" = 1 ] || { lost=$((lost + 1)); echo "lost: $cls in $file ($n times)" >&2; }
done < <(cat out/single* out/batch* | grep '^OK')
treeRequests=$(cat out/tree* | awk '{ n += $2 } END { print n + 0 }')
treeFailed=$(cat out/tree* | awk '{ for (i = 1; i <= NF; ++i) if ($i ~ /^failed/) n += $(i - 1) } END { print n + 0 }')
echo "processes: $nSingle single, $nBatch batch, $nTree tree; ${seconds}s"
echo "single and batch requests: $requests, failed: $failed, lost updates: $lost"
echo "tree requests: $treeRequests, failed: $treeFailed"
