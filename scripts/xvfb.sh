# Sourced by the other scripts: start_xvfb starts an X server on a free display number, software-rendered
# by Mesa, exports DISPLAY and LIBGL_ALWAYS_SOFTWARE, and sets xvfb_pid for the caller to kill on exit.
# Mesa renders in the calling thread (LP_NUM_THREADS=0): its render threads cost more processor time
# than they save on the test command's two cores (the minute's soak: 93 processor seconds with them,
# 62 without).

start_xvfb() {
  local displayfile
  displayfile="$(mktemp)"
  Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$displayfile" >/dev/null 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$displayfile" ] && break; sleep 0.1; done
  [ -s "$displayfile" ] || { rm -f "$displayfile"; echo "Xvfb did not start" >&2; exit 1; }
  export DISPLAY=":$(head -n1 "$displayfile")"
  rm -f "$displayfile"
  export LIBGL_ALWAYS_SOFTWARE=1
  export LP_NUM_THREADS="${LP_NUM_THREADS:-0}"
}
