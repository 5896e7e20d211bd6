# Sourced by the test scripts.
# wait_until SECONDS COMMAND...: runs COMMAND until it succeeds, and fails once SECONDS have
# passed without that. Deadlines are generous: the machine may be busy with other work.
wait_until() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    ((SECONDS < deadline)) || return 1
    sleep 0.05
  done
}
