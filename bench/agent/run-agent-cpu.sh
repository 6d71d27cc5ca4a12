#!/usr/bin/env bash
# The agent's processor use and memory, and how soon a rule's program puts its profile in force.
# Runs gravik-agent of DIST on a private session bus with the simulated board and a fan curve,
# on a machine with at least PROCESSES processes (sleeping children are added when it has fewer):
#   1. SECONDS seconds with no rules, then SECONDS with seven rules (five programs, a command-line
#      pattern, GameMode): processor time of the agent in % of one core, its resident memory;
#   2. ROUNDS starts of a program a rule names: the time from its start to the profile in force
#      (the agent's ActiveProfile answering the rule's profile), median and worst.
# Usage: bench/agent/run-agent-cpu.sh DIST [SECONDS] [PROCESSES] [ROUNDS]
set -euo pipefail
dist=$(cd "${1:?usage: $0 DIST [SECONDS] [PROCESSES] [ROUNDS]}" && pwd)
seconds=${2:-60}
processes=${3:-500}
rounds=${4:-20}

if [[ -z "${GVK_AGENT_BENCH_BUS:-}" ]]; then
  export GVK_AGENT_BENCH_BUS=1
  exec dbus-run-session -- "$0" "$@"
fi

work=$(mktemp -d /tmp/gvk-agent-bench-XXXXXX)
children=()
cleanup() {
  [[ -n "${agent:-}" ]] && kill "$agent" 2>/dev/null || true
  ((${#children[@]})) && kill "${children[@]}" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export XDG_CONFIG_HOME=$work/config XDG_STATE_HOME=$work/state NVGPIO_STATE=$work/board.ini NVGPIO_BACKEND=sim
"$dist/nvgpio-sim" reset >/dev/null

while (( $(ls /proc | grep -c '^[0-9]') < processes )); do
  sleep 3600 & children+=($!)
done
echo "processes on the machine: $(ls /proc | grep -c '^[0-9]') (${#children[@]} added)"

"$dist/gravik-agent" 2>"$work/agent.err" &
agent=$!
call() { busctl --user call example.kelvorn.Gravik.Agent /example/kelvorn/Gravik/Agent example.kelvorn.Gravik.Agent "$@" >/dev/null; }
active() { busctl --user get-property example.kelvorn.Gravik.Agent /example/kelvorn/Gravik/Agent example.kelvorn.Gravik.Agent ActiveProfile; }
for _ in $(seq 100); do call Cards 2>/dev/null && break; sleep 0.1; done
call SetFan ss "" "curve 40:30, 60:45, 75:70, 85:100"
call SaveProfile ss Quiet "[Card sim]
Fan=fixed 35
"
call SaveProfile ss Games "[Card sim]
Fan=fixed 70
"
call SaveProfile ss GamesClocks "[Card sim]
CoreMHz=420
MemoryMHz=370
"

ticks() { awk '{print $14 + $15}' "/proc/$agent/stat"; }
hz=$(getconf CLK_TCK)
measure() {
  local before after
  before=$(ticks)
  sleep "$seconds"
  after=$(ticks)
  awk -v t=$((after - before)) -v hz="$hz" -v s="$seconds" 'BEGIN { printf "%.3f", 100 * t / hz / s }'
}
echo "no rules:   $(measure) % of one core over $seconds s (curve running)"
call SetRules 'a(sss)' 7 executable supertuxkart Games executable 0ad Games executable xonotic Games \
  executable hl2_linux Games executable factorio Games commandline '*java*minecraft*' Games gamemode "" Games
echo "with rules: $(measure) % of one core over $seconds s (curve running)"
echo "resident:   $(awk '/VmRSS/ {print $2, $3}' "/proc/$agent/status")"

mkdir -p "$work/bin"
cp /bin/sleep "$work/bin/benchgame"
timing() {
  local profile=$1 times=()
  call SetRules 'a(sss)' 1 executable benchgame "$profile"
  call ApplyProfile s Quiet
  for _ in $(seq "$rounds"); do
    local start end
    # A start at any moment of the agent's scan period, as a user's would be.
    sleep "0.$(printf '%03d' $((RANDOM % 1000)))"
    start=$(date +%s%N)
    "$work/bin/benchgame" 600 & local game=$!
    until [[ "$(active)" == "s \"$profile\"" ]]; do sleep 0.01; done
    end=$(date +%s%N)
    times+=($(( (end - start) / 1000000 )))
    kill "$game"; wait "$game" 2>/dev/null || true
    until [[ "$(active)" == 's "Quiet"' ]]; do sleep 0.05; done
  done
  printf '%s\n' "${times[@]}" | sort -n | awk -v what="$2" '{ v[NR] = $1 } END {
    printf "rule to profile (%s): median %d ms, worst %d ms over %d starts\n", what, v[int((NR + 1) / 2)], v[NR], NR }'
}
timing Games "fan only"
timing GamesClocks "clocks with their one-second trial"
