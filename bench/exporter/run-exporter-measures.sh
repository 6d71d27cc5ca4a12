#!/usr/bin/env bash
# The exporter's figures on a Release build with -DGVK_BUILD_BENCH=ON:
#   cmake --build build-rel --target exporter_measure
#   bench/exporter/run-exporter-measures.sh build-rel [scrapes]
# 1. One scrape of four recorded cards (the RDNA2 tree four times, card0 … card3) in processor
#    time, against one `gravik-ctl status --json` process on the simulated board.
# 2. The exporter's resident memory after 100 scrapes of the simulated board.
# 3. Scrapes per second on the loopback before the median latency doubles.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "${1:-build-rel}" && pwd)
count=${2:-200}
work=$(mktemp -d)
trap 'kill "${exporter:-}" 2>/dev/null || true; rm -rf "$work"' EXIT
export NVGPIO_STATE="$work/state.ini" XDG_RUNTIME_DIR="$work"

# Four cards: the recorded RDNA2 card at four slots (its links are relative, so each copy at the
# same depth keeps them).
card="$root/tests/nvgpio/hardware/cards/rdna2"
mkdir -p "$work/four/sys/class/drm" "$work/four/sys/devices/pci0000:00/0000:00:01.0"
cp -a "$card/sys/bus" "$work/four/sys/"
for n in 0 1 2 3; do
  slot="0000:0$((n + 1)):00.0"
  copy="$work/four/sys/devices/pci0000:00/0000:00:01.0/$slot"
  cp -a "$card/sys/devices/pci0000:00/0000:00:01.0/0000:0b:00.0" "$copy"
  ln -sfn "../../../$slot" "$copy/drm/card1/device"
  ln -s "../../devices/pci0000:00/0000:00:01.0/$slot/drm/card1" "$work/four/sys/class/drm/card$n"
done

echo "== processor time per scrape (4 cards) against gravik-ctl status --json"
NVGPIO_BACKEND=sim "$build/bench/exporter/exporter_measure" scrape "$work/four" "$count"

echo "== resident memory and sustained scrape rate (simulated board)"
NVGPIO_BACKEND=sim "$build/dist/gravik-exporter" --web.listen-address=127.0.0.1:0 2>"$work/exporter.err" &
exporter=$!
for _ in $(seq 100); do grep -q /metrics "$work/exporter.err" && break; sleep 0.05; done
port=$(grep -o '127.0.0.1:[0-9]*' "$work/exporter.err" | cut -d: -f2)
for _ in $(seq 100); do curl -s "http://127.0.0.1:$port/metrics" >/dev/null; done
grep VmRSS "/proc/$exporter/status"
"$build/bench/exporter/exporter_measure" load "$port"
