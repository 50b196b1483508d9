#!/usr/bin/env bash
# Installs what is needed, builds the native program and runs the supervisor in
# console mode on the example services folder of the repository (Ctrl+C ends it).
set -euo pipefail
NORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$NORV_ROOT"
bash scripts/setup.sh
cmake -S . -B build -G Ninja >/dev/null
# The example sub-services run the small helper program built with the tests.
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
PATH="$NORV_ROOT/build/bin:$PATH" exec build/bin/norvsvc "${1:-/console}"
