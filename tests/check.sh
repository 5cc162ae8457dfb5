# Sourced by the shell checks: `check description command...` runs the command, says ok or
# FAILED, and remembers a failure in $failed for the script's exit status.
failed=0
check() {
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAILED: $what"; failed=1; fi
}
