#!/bin/sh
# Takes the screenshot of a round that the desktop metadata shows:
# data/screenshots/round.png, from a headless run of the built game.
# Usage: tools/make_screenshot.sh [BUILD_FOLDER]   (default: build)
set -eu
source_dir=$(CDPATH= cd -- "$(dirname -- "$0")/.." && pwd)
build=$(CDPATH= cd -- "${1:-$source_dir/build}" && pwd)
run=$(mktemp -d)
trap 'rm -rf -- "$run"' EXIT
cp "$source_dir/data/topscore.dat" "$run/topscore.dat"
cat > "$run/script.txt" <<'SCRIPT'
4.5 type Anna\n
+3 button left down
+0.3 button left up
+0.5 mouse 300 380
+2 mouse 360 380
+2 mouse 250 380
+1.5 shot round
+0.5 quit
SCRIPT
(cd "$run" && XDG_CONFIG_HOME="$run" PATH="$build:$PATH" KAROMIX_VIDEO=headless \
    KAROMIX_SCRIPT=script.txt KAROMIX_CAPTURE=capture "$build/karomix" >/dev/null)
cp "$run/capture/round.png" "$source_dir/data/screenshots/round.png"
