#!/usr/bin/env bash
# Runs COMMAND (the program, or a script that ends by starting it) on a
# private Xvfb and waits until the main window is on the screen, then stops
# both by their process ids. Prints the seconds from the start to the
# window. Used by the package check and to time a first start.
#
#   scripts/first-window.sh [--wait SECONDS] COMMAND [ARGS...]
#
# The command gets settings, data and runtime folders of its own, so the
# user's are neither read nor changed.
set -euo pipefail
limit=60
if [ "${1:-}" = "--wait" ]; then
  limit=$2
  shift 2
fi
[ $# -gt 0 ] || { echo "usage: $0 [--wait SECONDS] COMMAND [ARGS...]" >&2; exit 2; }
program=$1
work=$(mktemp -d /tmp/nfx-first-window.XXXXXX)
xvfb_pid=""
program_pid=""
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Xvfb picks a free display and writes its number to the pipe.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -noreset -screen 0 1280x1024x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
display=""
read -r -t 20 display <&"$display_fd" || { echo "first-window: Xvfb did not start" >&2; cat "$work/xvfb.log" >&2; exit 1; }
exec {display_fd}<&-

mkdir -p "$work/config" "$work/data" "$work/runtime"
chmod 700 "$work/runtime"
start=$(date +%s.%N)
DISPLAY=":$display" XDG_CONFIG_HOME="$work/config" XDG_DATA_HOME="$work/data" XDG_RUNTIME_DIR="$work/runtime" \
  QT_QPA_PLATFORM=xcb "$@" >"$work/program.log" 2>&1 &
program_pid=$!
deadline=$(( $(date +%s) + limit ))
while :; do
  if ! kill -0 "$program_pid" 2>/dev/null; then
    echo "first-window: $program ended before it showed a window" >&2
    cat "$work/program.log" >&2
    exit 1
  fi
  # The main window is mapped (viewable) with its title.
  if DISPLAY=":$display" xwininfo -root -tree 2>/dev/null | grep -q '"Nullifex"'; then
    id=$(DISPLAY=":$display" xwininfo -root -tree | grep '"Nullifex"' | head -1 | awk '{print $1}')
    if DISPLAY=":$display" xwininfo -id "$id" 2>/dev/null | grep -q 'IsViewable'; then
      break
    fi
  fi
  if [ "$(date +%s)" -ge "$deadline" ]; then
    echo "first-window: no window from $program within $limit s" >&2
    cat "$work/program.log" >&2
    exit 1
  fi
  sleep 0.1
done
end=$(date +%s.%N)
awk -v a="$start" -v b="$end" 'BEGIN { printf "first window after %.1f s\n", b - a }'
