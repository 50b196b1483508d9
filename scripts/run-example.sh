#!/usr/bin/env bash
# Installs what is needed, builds the native program and runs the supervisor in
# console mode on the example services folder of the repository (Ctrl+C ends it).
set -euo pipefail
NORV_ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$NORV_ROOT"
bash scripts/setup.sh
cmake -S . -B build -G Ninja -DNORV_BUILD_TESTS=ON >/dev/null
cmake --build build -j "$(nproc)"

# The settings file lives in the work folder beside the executable; point its
# services folder at the examples.
settings_dir="build/bin/norvsvc.d/services"
mkdir -p "$settings_dir"
cat > "$settings_dir/norvsvc.settings" <<JSON
{
	// written by scripts/run-example.sh
	"Folder": "$NORV_ROOT/examples/services/",
	"ServiceName": "norvsvc-example",
}
JSON
exec build/bin/norvsvc /console "$@"
