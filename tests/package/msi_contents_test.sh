#!/usr/bin/env bash
# What the Windows installer and zip hold, read without installing them:
#   msi_contents_test.sh BUILD_DIR   (after make_test_packages.sh)
# One version text in the installer, the executable's resource and the file
# names; the same files in the zip and the installer; the installer puts them
# in Program Files\Norvsvc, registers the service only when asked, removes it
# first on uninstall, and touches no environment variable (PATH).
set -uo pipefail
build="$(cd "$1" && pwd)"
version="$(cat "$build/generated/package/version")"
msi="$build/packages/norvsvc-$version-x64.msi"
zip="$build/packages/norvsvc-$version-win64.zip"
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }
expect_eq() {  # what, actual, expected
  if [ "$2" != "$3" ]; then fail "$1: [$2], expected [$3]"; else echo "ok: $1 = [$2]"; fi
}
table() { msiinfo export "$msi" "$1" | tr -d '\r' | tail -n +4; }  # rows only
cell() {  # table, key (first column), column number
  table "$1" | awk -F'\t' -v key="$2" -v col="$3" '$1 == key { print $col }'
}

[ -f "$msi" ] || { echo "no installer $msi"; exit 1; }
[ -f "$zip" ] || { echo "no zip $zip"; exit 1; }

expect_eq "ProductVersion" "$(cell Property ProductVersion 2)" "$version"
expect_eq "ProductName" "$(cell Property ProductName 2)" "Norvsvc"
expect_eq "Manufacturer" "$(cell Property Manufacturer 2)" "Norvsvc developers"
expect_eq "installation folder" "$(cell Directory INSTALLDIR 2)/$(cell Directory INSTALLDIR 3)" \
  "ProgramFiles64Folder/Norvsvc"
expect_eq "services folder" "$(cell Directory ServicesDir 2)/$(cell Directory ServicesDir 3)" "INSTALLDIR/services"
expect_eq "executable's folder" "$(cell Component Program 3)" "INSTALLDIR"
expect_eq "services folder created" "$(table CreateFolder | cut -f1)" "ServicesDir"

# The executable's version resource: the texts (UTF-16) after their keys.
exe="$build/_CPack_Packages/win64/ZIP/norvsvc-$version-win64/norvsvc.exe"
for key in FileVersion ProductVersion; do
  expect_eq "resource $key" "$(strings -n 3 -el "$exe" | grep -x -A1 "$key" | tail -n 1)" "$version"
done

# The same files: the zip's (without its top folder) and the installer's.
zip_files="$(unzip -Z1 "$zip" | grep -v '/$' | sed 's|^[^/]*/||; s|.*/||' | sort)"
msi_files="$(table File | cut -f3 | sort)"
expect_eq "files of the zip and of the installer" "$msi_files" "$zip_files"
cmp -s "$exe" <(unzip -p "$zip" "norvsvc-$version-win64/norvsvc.exe") || fail "the zip's executable is not the installer's"

# The service: registered only with INSTALLSERVICE=1, started only with
# STARTSERVICE=1 too, removed before the files on uninstall.
expect_eq "register action" "$(cell CustomAction RegisterService 3) $(cell CustomAction RegisterService 4)" \
  "NorvsvcExe /install"
expect_eq "start action" "$(cell CustomAction StartService 4)" "/start"
expect_eq "unregister action" "$(cell CustomAction UnregisterService 4)" "/uninstall"
expect_eq "register condition" "$(cell InstallExecuteSequence RegisterService 2)" 'INSTALLSERVICE="1" AND NOT Installed'
expect_eq "start condition" "$(cell InstallExecuteSequence StartService 2)" \
  'INSTALLSERVICE="1" AND STARTSERVICE="1" AND NOT Installed'
expect_eq "unregister condition" "$(cell InstallExecuteSequence UnregisterService 2)" \
  'REMOVE="ALL" AND NOT UPGRADINGPRODUCTCODE'
sequence() { cell InstallExecuteSequence "$1" 3; }
(( $(sequence InstallInitialize) < $(sequence UnregisterService) &&
   $(sequence UnregisterService) < $(sequence RemoveFiles) )) ||
  fail "the service is not removed between InstallInitialize and RemoveFiles"
(( $(sequence InstallFiles) < $(sequence RegisterService) &&
   $(sequence RegisterService) < $(sequence StartService) &&
   $(sequence StartService) < $(sequence InstallFinalize) )) ||
  fail "the service is not registered and started after InstallFiles"
# No service of a fixed name either: the program registers its own.
[ -z "$(table ServiceInstall)" ] || fail "the installer registers a service of its own"
msiinfo tables "$msi" | tr -d '\r' | grep -qx Environment && fail "the installer changes environment variables"

if ((failures)); then echo "$failures check(s) failed"; exit 1; fi
echo "all checks passed"
