#!/usr/bin/env bash
# What the test suite needs beyond the build: Wine and a virtual display for the
# Windows program, xdotool and xwininfo to use its tray, wrestool to read its
# resources, Chromium for the browser tests, iproute2 for the network
# namespace of the silent-machine test.
source "$(dirname "$0")/lib.sh"
need_apt wine wine64 xvfb xauth imagemagick curl chromium iproute2 xdotool x11-utils icoutils
if [ -f "$ROOT/tests/e2e/package-lock.json" ]; then need_npm "$ROOT/tests/e2e"; fi
