#!/usr/bin/env bash
# Installs everything the build, the program and the tests need. Safe to re-run.
source "$(dirname "$0")/lib.sh"

need_apt ca-certificates build-essential cmake g++ make \
  libboost1.81-dev nlohmann-json3-dev libsqlite3-dev libgtest-dev googletest gperf libbenchmark-dev
need_node
need_npm "$ROOT/tools/machine-sim"
need_npm "$ROOT/dashboard"
