#!/usr/bin/env bash
# Makes the packages of a built tree into BUILD_DIR/packages for the package
# tests: make_test_packages.sh Linux|Windows SOURCE_DIR BUILD_DIR
set -euo pipefail
system="$1" source_dir="$2" build="$(cd "$3" && pwd)"
version="$(cat "$build/generated/package/version")"
if [ "$system" = Windows ]; then
  bash "$source_dir/packaging/windows/build-packages.sh" "$build"
  unpacked="$build/packages/Norvsvc from zip"
  rm -rf "$unpacked"
  mkdir -p "$unpacked"
  unzip -q "$build/packages/norvsvc-$version-win64.zip" -d "$unpacked"
  ls -d "$unpacked/norvsvc-$version-win64"
else
  rm -f "$build/packages/norvsvc_${version}_"*.deb
  (cd "$build" && cpack -G DEB >/dev/null)
  ls "$build/packages/norvsvc_${version}_"*.deb
fi
