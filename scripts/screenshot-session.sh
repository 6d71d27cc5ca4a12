#!/usr/bin/env bash
# Runs inside xvfb-run: starts a program, waits for its windows, saves one screenshot per
# top-level window it opened, then closes the program.
set -uo pipefail
dist=$1 program=$2 shots=$3
cd "$dist"
"$program" &
pid=$!
sleep "${GVK_SCREENSHOT_DELAY:-4}"
n=0
for id in $(xwininfo -root -children | awk '/^ +0x/ && $2 != "(has" {print $1}'); do
  xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable' || continue
  name=$(xwininfo -id "$id" | sed -n 's/^xwininfo: Window id: [^ ]* "\(.*\)"$/\1/p')
  file="$shots/window-$n.png"
  if import -window "$id" "$file" 2>/dev/null; then
    echo "Saved ${name:-window $id} to $file"
    n=$((n + 1))
  fi
done
((n)) || echo "No window was open to photograph."
kill "$pid" 2>/dev/null
wait "$pid" 2>/dev/null
exit 0
