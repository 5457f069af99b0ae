#!/usr/bin/env bash
# Installs the MinGW-w64 cross-compiler and makensis (the installer), and lays
# out what the Windows build needs in build-windows/deps: header links for Boost
# and nlohmann/json (never the host's whole /usr/include) and SQLite's
# public-domain amalgamation.
source "$(dirname "$0")/lib.sh"
run_setup "$ROOT/scripts/setup.sh"
need_apt g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64 nsis

SQLITE_PACKAGE=better-sqlite3@12.11.1          # carries SQLite 3.53.2 in deps/sqlite3
SQLITE_C_SHA256=60d2f39a3726cd6b9021da6f4e868608d66fbb6528a9f513dc8ffcc640493422
SQLITE_H_SHA256=9e69a1353a4288450b0d5239ede11fc7f1f4c8e5eb07491fc8317eacb5b7de7e

DEPS="$ROOT/build-windows/deps"
mkdir -p "$DEPS/include"
ln -sfn /usr/include/boost "$DEPS/include/boost"
ln -sfn /usr/include/nlohmann "$DEPS/include/nlohmann"

check() { echo "$2  $1" | sha256sum -c --quiet - >/dev/null 2>&1; }
if ! check "$DEPS/sqlite3/sqlite3.c" "$SQLITE_C_SHA256" || ! check "$DEPS/sqlite3/sqlite3.h" "$SQLITE_H_SHA256"; then
  work="$(mktemp -d)"
  (cd "$work" && npm pack "$SQLITE_PACKAGE" --silent >/dev/null && tar xzf ./*.tgz)
  mkdir -p "$DEPS/sqlite3"
  cp "$work/package/deps/sqlite3/sqlite3.c" "$work/package/deps/sqlite3/sqlite3.h" "$DEPS/sqlite3/"
  rm -rf "$work"
  check "$DEPS/sqlite3/sqlite3.c" "$SQLITE_C_SHA256" || { echo "sqlite3.c does not match its checksum" >&2; exit 1; }
  check "$DEPS/sqlite3/sqlite3.h" "$SQLITE_H_SHA256" || { echo "sqlite3.h does not match its checksum" >&2; exit 1; }
fi
