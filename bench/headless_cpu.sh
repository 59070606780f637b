#!/usr/bin/env bash
# CPU of `tavelin --headless` at real-time pace: tavelin-send plays a tone to 127.0.0.1
# for SECONDS (default 60) and 4 s more while the program plays it on a private
# PulseAudio null sink. Over all but the first 3.5 s: the program's time on a CPU per
# minute of audio (the scheduler's own count, /proc/PID/task/TID/schedstat, to the
# nanosecond: clock ticks of 10 ms are too coarse for a fraction of a second), and per
# thread how often a second it waited and woke again and how often it was preempted; the
# same for the sound server, with the sink's cycle (its configured latency). On a virtual
# machine the times vary by half between runs; the wake-ups, a count of the work, hardly
# at all. Prints the program's own summary line too.
# RECEIVER puts another in the program's place, for the server's cost side by side:
# `gst-60ms` is GStreamer's pulsesink as the delay bench runs it (60 ms buffer), `gst-5ms`
# the same with a 20 ms buffer in 5 ms segments, whose sink cycle is Tavelin's.
#   bench/headless_cpu.sh [build folder, default build-bench] [seconds] [RECEIVER]
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$repo/build-bench}" && pwd)
seconds=${2:-60}
receiver_name=${3:-tavelin}
source "$repo/scripts/helpers.sh"
find_binaries "$build"
make_scratch

start_private_pulse "$work" 'bench|Tavelin Bench' || { echo "no sound server" >&2; exit 1; }
server=${pids[0]}
recorder=${pids[1]}  # of the sink's monitor

# Nanoseconds on a CPU so far of a thread, given its /proc folder.
ran() { awk '{ print $1 }' "$1/schedstat"; }
# "name nanoseconds waits preemptions" for every thread of a process.
thread_times() {
  local task
  for task in /proc/"$1"/task/*; do
    echo "$(cat "$task/comm") $(ran "$task") $(awk '/^voluntary_ctxt_switches/ { w = $2 }
      /^nonvoluntary_ctxt_switches/ { p = $2 } END { print w, p }' "$task/status")"
  done
}

# A port nobody on this machine holds (the kernel's table lists bound ones in hex).
bound() { grep -q "$(printf ':%04X ' "$1")" /proc/net/udp; }
port=$((20000 + RANDOM % 40000))
while bound "$port"; do port=$((20000 + RANDOM % 40000)); done
gst=(gst-launch-1.0 -q udpsrc "port=$port" ! rawaudioparse use-sink-caps=false format=pcm
     pcm-format=s16le sample-rate=44100 num-channels=1 ! pulsesink device=bench)
case $receiver_name in
  tavelin) "$program" --headless --port "$port" --device bench >"$work/summary" 2>"$work/errors" & ;;
  gst-60ms) "${gst[@]}" buffer-time=60000 2>"$work/errors" & ;;
  gst-5ms) "${gst[@]}" buffer-time=20000 latency-time=5000 2>"$work/errors" & ;;
  *) echo "RECEIVER is tavelin, gst-60ms or gst-5ms" >&2; exit 2 ;;
esac
receiver=$!
pids+=("$receiver")
for _ in $(seq 100); do
  bound "$port" && break
  kill -0 "$receiver" 2>/dev/null || { cat "$work/errors" >&2; exit 1; }
  sleep 0.05
done

# The first seconds are left out: the stream starts, and the sink takes up the cycle it
# asks for while the monitor's recorder keeps it awake (an idle null sink sleeps through
# long blocks and would take the stream's first seconds late). Then the recorder ends: it
# is fed once per sink cycle, which the stream under test sets, and would count against
# that stream (some 350 of 640 wake-ups a second at a 5 ms cycle).
warm=3
"$sender" --tone 440 --seconds "$((seconds + warm + 1))" 127.0.0.1 "$port" >/dev/null &
sending=$!
pids+=("$sending")
sleep "$warm"
kill "$recorder"
sleep 0.5
cycle=$(pactl list sinks | sed -n 's/.*configured \([0-9]*\) usec.*/\1/p' | head -1)
thread_times "$receiver" >"$work/program.before"
thread_times "$server" >"$work/server.before"
start=$(date +%s.%N)
wait "$sending"
sleep 0.5  # the last block plays out
thread_times "$receiver" >"$work/program.after"
thread_times "$server" >"$work/server.after"
end=$(date +%s.%N)
kill -TERM "$receiver"
wait "$receiver" || true

# A process as a whole, then its threads by name (the same name twice adds up). A thread
# that started or ended in between is off by the time it ran before or after.
report() {
  awk -v who="$1" -v from="$start" -v to="$end" '
    BEGIN { e = to - from; s = e - 0.5 }
    NR == FNR { t0[$1] += $2; w0[$1] += $3; p0[$1] += $4; next }
    { t[$1] += $2; w[$1] += $3; p[$1] += $4 }
    END {
      for (n in t) cpu += (t[n] - t0[n]) / 1e9
      printf "%s: audio %.1f s (%.1f s wall): CPU %.3f s = %.3f s per minute of audio (%.2f %% of a core)\n",
             who, s, e, cpu, cpu * 60 / s, 100 * cpu / e
      for (n in t) printf "  thread %-16s %.3f s per minute, %.1f wake-ups and %.1f preemptions a second\n",
                          n, (t[n] - t0[n]) / 1e9 * 60 / s, (w[n] - w0[n]) / e, (p[n] - p0[n]) / e }' \
    "$work/$1.before" "$work/$1.after"
}
report program
report server
echo "sink cycle: ${cycle:-?} us"
[[ $receiver_name != tavelin ]] || echo "program: $(cat "$work/summary")"
