#!/usr/bin/env bash
# Installs what is needed, builds the native program and runs the supervisor in
# console mode on the example services folder of the repository (Ctrl+C ends it).
set -euo pipefail
NORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$NORV_ROOT"
say() { printf '== %s\n' "$*" >&2; }
say "Checking the Debian packages the build needs (installing the missing ones can take a few minutes)"
bash scripts/setup.sh
say "Configuring the native build in build/"
cmake -S . -B build -G Ninja >/dev/null
# The example sub-services run the small helper program built with the tests.
say "Building norvsvc and the example's helper program (the first build takes a few minutes)"
cmake --build build -j "$(nproc)" --target norvsvc norvchild

# The settings file lives in the work folder beside the executable; point its
# services folder at the examples.
settings_dir="build/bin/norvsvc.d/services"
mkdir -p "$settings_dir"
cat > "$settings_dir/norvsvc.settings" <<JSON
{
	// written by scripts/run-example.sh
	"Folder": "$NORV_ROOT/examples/services/",
	"ServiceName": "norvsvc-example",
	"StartTimeoutSec": 5,
}
JSON
# The example definitions name the helper program by its bare name: it is
# found on PATH, as any program a definition names would be.
# "bash scripts/run-example.sh /verbose" echoes every log line as well.
say "Starting the supervisor in console mode on examples/services (Enter or Ctrl+C stops it; its log: build/bin/norvsvc.d/norvsvc.log)"
PATH="$NORV_ROOT/build/bin:$PATH" exec build/bin/norvsvc "${1:-/console}"
