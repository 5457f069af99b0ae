#!/usr/bin/env bash
# What the test suite needs beyond the build: Wine and a virtual display for the
# Windows program, xdotool and xwininfo to use its tray, wrestool to read its
# resources, Chromium and Firefox ESR for the browser tests with a Chinese font (else
# the Chinese pages are laid out and drawn as boxes), iproute2 for the network
# namespace of the silent-machine test.
source "$(dirname "$0")/lib.sh"
need_apt wine wine64 xvfb xauth imagemagick curl chromium firefox-esr fonts-wqy-zenhei iproute2 xdotool x11-utils icoutils locales
# The browsers are Debian's: npm must never fetch one of its own.
export PUPPETEER_SKIP_DOWNLOAD=1
if [ -f "$ROOT/tests/e2e/package-lock.json" ]; then need_npm "$ROOT/tests/e2e"; fi
