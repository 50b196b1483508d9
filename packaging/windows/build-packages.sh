#!/usr/bin/env bash
# Makes the Windows zip (CPack) and installer (wixl) of a configured and built
# Windows tree, both from the same installed files, into BUILD_DIR/packages:
#   build-packages.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
version="$(cat "$build/generated/package/version" 2>/dev/null || true)"
[ -n "$version" ] || { echo "$build is no configured build tree" >&2; exit 1; }
(cd "$build" && cpack -G ZIP >/dev/null)
# The installer takes the very files the zip was made of.
stage="$build/_CPack_Packages/win64/ZIP/norvsvc-$version-win64"
[ -f "$stage/norvsvc.exe" ] || { echo "no $stage/norvsvc.exe after cpack" >&2; exit 1; }
mkdir -p "$build/packages"
# wixl reads the sources relative to the folder it runs in.
(cd "$stage" && wixl -a x64 -D SourceDir=. -o "$build/packages/norvsvc-$version-x64.msi" \
  "$build/generated/package/norvsvc.wxs")
ls "$build/packages/norvsvc-$version-win64.zip" "$build/packages/norvsvc-$version-x64.msi"
