#!/bin/sh
# Writes the Debian changelog of the package from CHANGELOG.md:
#   changelog.sh CHANGELOG.md VERSION MAINTAINER OUTPUT
# Each "## <version> (<yyyy-mm-dd>)" section becomes one entry, its "- " items
# the entry's lines. The newest section must be VERSION: a version number
# changed without saying what changed for a user stops the build here.
set -eu
source="$1" version="$2" maintainer="$3" output="$4"
top="$(sed -n 's/^## \([^ ]*\).*/\1/p' "$source" | head -n 1)"
if [ "$top" != "$version" ]; then
  echo "$source: its newest section is '${top:-none}', not the version $version of CMakeLists.txt" >&2
  exit 1
fi
awk -v maintainer="$maintainer" '
  function close_entry() {
    if (!open) return
    cmd = "date -u -R -d " day " 2>/dev/null"
    stamp = ""
    cmd | getline stamp
    close(cmd)
    if (stamp == "") { print "CHANGELOG.md: bad date [" day "] for " version > "/dev/stderr"; failed = 1 }
    printf "\n -- %s  %s\n", maintainer, stamp
    open = 0
  }
  /^## / {
    close_entry()
    version = $2
    day = $3
    gsub(/[()]/, "", day)
    if (day !~ /^[0-9][0-9][0-9][0-9]-[0-9][0-9]-[0-9][0-9]$/) { print "CHANGELOG.md: no date (yyyy-mm-dd) for " version > "/dev/stderr"; failed = 1 }
    if (entries++) print ""
    printf "norvsvc (%s) unstable; urgency=medium\n\n", version
    open = 1
    next
  }
  open && /^- / { print "  * " substr($0, 3); next }
  open && /^  [^ ]/ { print "    " substr($0, 3); next }
  END { close_entry(); exit failed }
' "$source" > "$output.tmp"
mv "$output.tmp" "$output"
