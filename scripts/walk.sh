#!/usr/bin/env bash
# The random walk of the page's requests for as long as asked: builds into build/ (or $BUILD_DIR; extra arguments
# go to CMake's configure step, e.g. -DQUORRIN_SANITIZE=address), then runs seeds one after another for
# QUORRIN_WALK_MINUTES minutes (default 30) in QUORRIN_WALK_JOBS processes side by side (default 2), each from a
# seed range of its own starting at QUORRIN_WALK_FIRST_SEED (default from the clock). Prints each seed, and for a
# failing one its steps, shrunk, with the file that replays them (QUORRIN_WALK_REPLAY). Logs go to
# $BUILD_DIR/walk/. The status is 0 when no seed failed.
#
#   QUORRIN_WALK_MINUTES=30 ./scripts/walk.sh
#   QUORRIN_WALK_MINUTES=30 BUILD_DIR=build-asan ./scripts/walk.sh -DQUORRIN_SANITIZE=address
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
case "$build" in /*) ;; *) build=$root/$build ;; esac
minutes=${QUORRIN_WALK_MINUTES:-30}
jobs=${QUORRIN_WALK_JOBS:-2}
first=${QUORRIN_WALK_FIRST_SEED:-$(( $(date +%s) % 1000000 ))}
if [ -z "${QUORRIN_WALK_PREBUILT:-}" ]; then
    BUILD_DIR=$build "$root/scripts/build.sh" "$@"
fi
mkdir -p "$build/walk"
echo "walk: $minutes minutes, $jobs jobs, seeds from $first (job j from $first + j * 100000); logs in $build/walk"
pids=()
for ((j = 0; j < jobs; ++j)); do
    (cd "$build/walk" && QUORRIN_WALK_MINUTES=$minutes QUORRIN_WALK_FIRST_SEED=$((first + j * 100000)) \
        QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8 "$build/tests/test_e2e" --gtest_filter=RandomWalk.ForMinutes \
        > "job$j.log" 2>&1) &
    pids+=($!)
done
status=0
for ((j = 0; j < jobs; ++j)); do
    wait "${pids[$j]}" || status=1
    grep -a "^walk" "$build/walk/job$j.log" | tail -n 1 || true
done
grep -ah "^walk seed" "$build/walk"/job*.log | awk '{ steps += $4; seeds++ } END { print "walk: " seeds " seeds, " steps " steps" }'
grep -ah -A200 "Failure" "$build/walk"/job*.log | grep -av "^\s*\[\|^ \[" | head -n 200 || true
exit $status
