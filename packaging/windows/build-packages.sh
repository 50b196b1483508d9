#!/usr/bin/env bash
# Makes the Windows zip (CPack) and installer (wixl) of a configured and built
# Windows tree, both from the same installed files, into BUILD_DIR/packages:
#   build-packages.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
version="$(cat "$build/generated/package/version" 2>/dev/null || true)"
[ -n "$version" ] || { echo "$build is no configured build tree" >&2; exit 1; }
stage="$build/package-stage"
rm -rf "$stage"
cmake --install "$build" --prefix "$stage" --strip >/dev/null
(cd "$build" && cpack -G ZIP >/dev/null)
mkdir -p "$build/packages"
# wixl reads the sources relative to the folder it runs in.
(cd "$stage" && wixl -a x64 -D SourceDir=. -o "$build/packages/norvsvc-$version-x64.msi" \
  "$build/generated/package/norvsvc.wxs")
ls "$build/packages/norvsvc-$version-win64.zip" "$build/packages/norvsvc-$version-x64.msi"
