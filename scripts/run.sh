#!/usr/bin/env bash
# Starts Nullifex on a demo image: installs the packages building and running
# it need, builds the program and its headless front end (not the tests),
# makes a 1.44 MB FAT12 floppy image with a few files in the user's data
# folder once, maps it as A: in the drive map, and starts the program.
# Without a display it shows the demo drive with the headless front end
# instead.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
# A build folder that already builds the tests (scripts/test.sh made it)
# keeps them; a new one builds the program alone.
tests=OFF
grep -q '^NULLIFEX_TESTS:BOOL=ON' build/default/CMakeCache.txt 2>/dev/null && tests=ON
cmake --preset default -DNULLIFEX_TESTS=$tests >/dev/null
cmake --build --preset default --target nullifex nullifex-cli
scripts/make-demo.sh
build/default/cli/nullifex-cli drives
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo
  echo "No display: showing the demo drive A: with nullifex-cli instead of the window."
  build/default/cli/nullifex-cli view A: 0
  exit 0
fi
exec build/default/app/nullifex
