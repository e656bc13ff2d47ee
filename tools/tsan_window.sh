#!/bin/bash
# Window sessions of a thread-sanitizer build on a virtual display, driven by
# synthetic keys and pointer moves, with SDL's disk audio driver:
#   played: the name, the easy game, a round of steering with the sound off
#           and on again, q, then n; the game ends by itself.
#   signal: the same start, then SIGTERM in the middle of the round.
# Ends with 1 when the sanitizer reported anything or a session did not end
# with exit code 0.
#
# Usage: tools/tsan_window.sh BUILD [FIRST_DISPLAY]
set -u
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
first_display=${2:-41}
work=$(mktemp -d /tmp/karomix-tsan-XXXXXX)
xvfb=
game=
finish() {
  [ -n "$game" ] && kill "$game" 2>/dev/null
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  wait 2>/dev/null
}
trap finish EXIT

display=
for n in $(seq "$first_display" $((first_display + 40))); do
  [ -e "/tmp/.X$n-lock" ] && continue
  Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb=$!
  for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
  if kill -0 "$xvfb" 2>/dev/null && [ -e "/tmp/.X11-unix/X$n" ]; then display=":$n"; break; fi
  xvfb=
done
if [ -z "$display" ]; then echo "tsan window: no virtual display could be started"; exit 1; fi

x() { DISPLAY="$display" xdotool "$@"; }
# Held a moment, as a player's key or button: the game polls for them.
tap() { x keydown "$1"; sleep 0.1; x keyup "$1"; }

failed=0
session() {
  local kind=$1 folder=$work/$1
  mkdir -p "$folder"
  cp "$build/opening.com" "$source_dir/data/topscore.dat" "$folder/"
  (cd "$folder" && exec env -u KAROMIX_VIDEO DISPLAY="$display" SDL_AUDIODRIVER=disk \
    SDL_DISKAUDIOFILE="$folder/audio.raw" KAROMIX_SCALE=1 \
    TSAN_OPTIONS="log_path=$folder/tsan second_deadlock_stack=1 suppressions=$source_dir/tools/tsan.supp" "$build/karomix" \
    >"$folder/stdout.txt" 2>"$folder/stderr.txt") &
  game=$!
  local window
  window=$(DISPLAY="$display" timeout 60 xdotool search --sync --name '^KAROMIX$' | head -1)
  if [ -z "$window" ]; then echo "tsan window ($kind): the window did not open"; failed=1; return; fi
  x windowfocus "$window" 2>/dev/null
  sleep 8                                   # the intro and its pause
  x type --delay 120 anna; x key Return
  sleep 4
  x mousemove --window "$window" 320 400 mousedown 1; sleep 0.3; x mouseup 1
  sleep 3                                   # standby for the round
  local steps=40
  [ "$kind" = signal ] && steps=12
  for i in $(seq $steps); do
    x mousemove --window "$window" $((100 + (i * 53) % 440)) 430
    [ "$i" = 15 ] && tap s
    [ "$i" = 25 ] && tap s
    sleep 0.25
  done
  if [ "$kind" = signal ]; then
    kill -TERM "$game"
  else
    tap q
    sleep 3
    tap n                                   # the farewell stays 8 seconds
  fi
  for _ in $(seq 60); do kill -0 "$game" 2>/dev/null || break; sleep 0.5; done
  if kill -0 "$game" 2>/dev/null; then
    echo "tsan window ($kind): the game did not end"
    kill -KILL "$game"
    failed=1
  fi
  wait "$game"
  local code=$?
  game=
  local reports
  reports=$(cat "$folder"/tsan.* 2>/dev/null | grep -c '^WARNING: ThreadSanitizer')
  if [ "$reports" != 0 ]; then cat "$folder"/tsan.*; failed=1; fi
  if [ "$code" != 0 ]; then cat "$folder/stderr.txt"; failed=1; fi
  echo "tsan window ($kind): exit code $code, $reports sanitizer reports," \
    "$(stat -c %s "$folder/audio.raw" 2>/dev/null || echo 0) bytes of sound"
}

session played
session signal
if [ $failed = 0 ]; then rm -rf "$work"; else echo "tsan window: kept $work"; fi
exit $failed
