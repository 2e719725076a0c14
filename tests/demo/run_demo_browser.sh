#!/bin/bash
# Runs `demo.sh --browser` on the build that is there, in a folder of its own and on a virtual X server of its own,
# then checks that its screenshot of the screen shows every channel in its tile where the page's video lies.
#   run_demo_browser.sh SOURCE_DIR BUILD_DIR CHECK_SCREENSHOT
# Exit status 77 (skipped) when Chromium is not installed.
set -eu
source_dir=$1
build_dir=$2
checker=$3
if ! command -v chromium >/dev/null; then
  echo "chromium is not installed (scripts/setup.sh --browser installs it): skipped"
  exit 77
fi
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
if ! env -u DISPLAY QUORRIN_DEMO_PREBUILT=1 BUILD_DIR="$build_dir" DEMO_OUT="$out/demo" DEMO_RECORD_SECONDS=2 \
  "$source_dir/scripts/demo.sh" --browser; then
  kept=$(mktemp -d "${TMPDIR:-/tmp}/demo-browser-XXXXXX")
  cp "$out/demo/"*.txt "$out/demo/"*.log "$kept/" 2>/dev/null || true
  echo "the demo failed; its outputs are kept in $kept"
  exit 1
fi
[ -s "$out/demo/video-place.txt" ] || { echo "the demo did not say where the video lies"; exit 1; }
if ! "$checker" "$out/demo/screenshot.png" 4 4 "$(cat "$out/demo/video-place.txt")"; then
  kept=$(mktemp -d "${TMPDIR:-/tmp}/demo-browser-XXXXXX")
  cp -r "$out/demo/screenshot.png" "$out/demo/video-place.txt" "$out/demo/host.txt" "$kept/"
  echo "the screenshot, the video's place and the host's output are kept in $kept"
  exit 1
fi
