#!/usr/bin/env bash
# Installs every Debian package the build and the tests need. Safe to run again.
# "setup.sh fuzz" also installs what scripts/fuzz.sh needs (clang, libFuzzer),
# "setup.sh soak" what scripts/soak.sh needs (gnuplot, libfaketime).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  g++ cmake ninja-build make pkg-config python3 python3-aiosmtpd openssl
  zlib1g-dev libcurl4-openssl-dev libssl-dev libsystemd-dev rapidjson-dev googletest python3-prometheus-client
  wine wine64 libgnutls30 g++-mingw-w64-x86-64-posix libz-mingw-w64-dev
  lintian msitools wixl fakeroot file unzip
)
for extra in "$@"; do
  case "$extra" in
    fuzz) packages+=(clang libfuzzer-14-dev) ;;
    soak) packages+=(gnuplot-nox faketime) ;;
    *) echo "setup.sh: unknown group $extra (fuzz, soak)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
