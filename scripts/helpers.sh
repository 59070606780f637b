# Sourced by the scripts that run the built program beside a PulseAudio server of their
# own, so that a server already running on the machine is left alone.

# Sets `program` and `sender` to the program and tavelin-send in build folder $1; exits
# when one is not built.
find_binaries() {
  program="$1/app/tavelin"
  sender="$1/tools/send/tavelin-send"
  local binary
  for binary in "$program" "$sender"; do
    [[ -x "$binary" ]] || { echo "build it first: $binary" >&2; exit 1; }
  done
}

# Makes `work`, a scratch folder, and `pids`; on exit every PID in `pids` is ended and the
# folder removed.
make_scratch() {
  work=$(mktemp -d)
  pids=()
  trap end_scratch EXIT
}
end_scratch() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}

#   start_private_pulse DIR 'sink_name|description' ...
# starts one with a mono 44,100 Hz null sink per argument and its socket in DIR, appends
# its PID to the caller's `pids` array, exports PULSE_SERVER and returns once the socket is
# there (1 when it did not come within five seconds). Each sink's monitor is read at a low
# latency: an idle null sink otherwise sleeps through long blocks, as no real device does,
# and takes the first seconds of a stream late.
start_private_pulse() {
  local dir=$1 sink
  shift
  : >"$dir/server.pa"
  for sink in "$@"; do
    printf "load-module module-null-sink sink_name=%s format=s16le rate=44100 channels=1 sink_properties=\"device.description='%s'\"\n" \
      "${sink%%|*}" "${sink#*|}" >>"$dir/server.pa"
  done
  echo "load-module module-native-protocol-unix auth-anonymous=1 socket=$dir/native" \
    >>"$dir/server.pa"
  mkdir -p "$dir/run"
  HOME="$dir" XDG_RUNTIME_DIR="$dir/run" XDG_CONFIG_HOME="$dir" \
    pulseaudio -n -F "$dir/server.pa" --daemonize=no --exit-idle-time=-1 --use-pid-file=no \
    >"$dir/pulse.log" 2>&1 &
  pids+=($!)
  export PULSE_SERVER="unix:$dir/native"
  for _ in $(seq 50); do
    [[ -S "$dir/native" ]] && break
    sleep 0.1
  done
  [[ -S "$dir/native" ]] || return 1
  for sink in "$@"; do
    parec -d "${sink%%|*}.monitor" --raw --latency-msec=10 2>/dev/null |
      { head -c 2 >"$dir/${sink%%|*}.ready"; exec cat >/dev/null; } &
    pids+=($!)
  done
  # Until every sink has rendered: then it runs at the monitor's latency.
  for _ in $(seq 100); do
    local ready=0
    for sink in "$@"; do [[ -s "$dir/${sink%%|*}.ready" ]] && ready=$((ready + 1)); done
    [[ $ready -eq $# ]] && return 0
    sleep 0.1
  done
  return 1
}
