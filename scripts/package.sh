#!/usr/bin/env bash
# Builds every package from a clean tree, both targets optimised, into dist/
# (or NORV_PACKAGE_DIR): the Debian package (built with Debian's hardening
# flags, checked with lintian) and the Windows zip and installer (.msi, made
# with wixl). The build trees are build-package/ and build-package-win/.
set -euo pipefail
NORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$NORV_ROOT"
JOBS="${NORV_JOBS:-$(nproc)}"
out="${NORV_PACKAGE_DIR:-$NORV_ROOT/dist}"
say() { printf '== %s\n' "$*" >&2; }

bash scripts/setup.sh

launcher=()
if command -v ccache >/dev/null 2>&1; then
  launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DNORV_BUILD_TESTS=OFF "${launcher[@]}")
rm -rf build-package build-package-win
mkdir -p "$out"

say "Linux: optimised build and Debian package"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cppflags="$(dpkg-buildflags --get CPPFLAGS)"
cmake -S . -B build-package "${common[@]}" \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build build-package -j "$JOBS" --target norvsvc
version="$(cat build-package/generated/package/version)"
(cd build-package && cpack -G DEB >/dev/null)
deb="$(ls build-package/packages/norvsvc_"$version"_*.deb)"
cp "$deb" "$out/"
say "lintian on $(basename "$deb") (overrides: packaging/debian/lintian-overrides)"
if command -v lintian >/dev/null 2>&1; then
  lintian --pedantic --display-info --fail-on error "$deb" || { say "lintian found errors"; exit 1; }
fi

say "Windows: optimised cross build, zip and installer"
cmake -S . -B build-package-win "${common[@]}" \
  -DCMAKE_TOOLCHAIN_FILE="$NORV_ROOT/cmake/mingw-w64-x86_64.cmake" >/dev/null
cmake --build build-package-win -j "$JOBS" --target norvsvc
bash packaging/windows/build-packages.sh build-package-win >/dev/null
cp build-package-win/packages/norvsvc-"$version"-win64.zip build-package-win/packages/norvsvc-"$version"-x64.msi "$out/"

say "Packages of version $version in $out"
(cd "$out" && ls -l norvsvc_"$version"_*.deb norvsvc-"$version"-win64.zip norvsvc-"$version"-x64.msi)
