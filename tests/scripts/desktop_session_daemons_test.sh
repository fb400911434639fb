#!/usr/bin/env bash
# scripts/desktop-session when one of its daemons ends: a sound server that dies under the command is
# named with its status and the end of its log, and the command's status is still returned; one that
# fails to start ends the session with an error. Either way nothing of the session is left behind:
# no folder and no process. The sound server is the real one, started through a wrapper that
# tells its pid and writes a first line to its log.
set -euo pipefail
repo="$(cd "$1" && pwd)"
watcher="$2"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorin-session-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $1" >&2
  [ -f "$work/err" ] && sed 's/^/  /' "$work/err" >&2
  exit 1
}

mkdir "$work/bin" "$work/tmp"
real="$(command -v pulseaudio)"
cat >"$work/bin/pulseaudio" <<STUB
#!/bin/sh
[ -n "\${FAIL_TO_START:-}" ] && { echo "the sound server cannot start" >&2; exit 3; }
echo \$\$ >"$work/pulseaudio.pid"
echo "the sound server starts" >&2
exec "$real" "\$@"
STUB
chmod +x "$work/bin/pulseaudio"

# session [ENV...] -- COMMAND...: one session whose daemons live below $work/tmp; its stderr in $work/err.
session() {
  local envs=()
  while [ "$1" != -- ]; do envs+=("$1"); shift; done
  shift
  local status=0
  env "${envs[@]}" PATH="$work/bin:$PATH" TMPDIR="$work/tmp" \
    "$repo/scripts/desktop-session" --sni-watcher "$watcher" -- "$@" 2>"$work/err" || status=$?
  echo "$status"
}
left_behind() {
  [ -n "$(ls -A "$work/tmp")" ] && { echo "a folder: $(ls "$work/tmp")"; return; }
  local p
  for p in /proc/[0-9]*; do
    grep -qa "$work/tmp" "$p/environ" 2>/dev/null && { echo "process ${p#/proc/} ($(cat "$p/comm" 2>/dev/null))"; return; }
  done
  true
}

status=$(session -- sh -c 'kill -ABRT "$(cat "$1")" && while pactl info >/dev/null 2>&1; do sleep 0.1; done; exit 7' sh \
  "$work/pulseaudio.pid")
[ "$status" = 7 ] || fail "the command's status 7 came back as $status"
grep -q "desktop-session: pulseaudio (pid $(cat "$work/pulseaudio.pid")) ended during the session, status 134 (signal ABRT)" \
  "$work/err" || fail "the sound server's end is not named"
grep -q "^  the sound server starts" "$work/err" || fail "the sound server's log is not shown"
what=$(left_behind)
[ -z "$what" ] || fail "the session left $what"

status=$(session FAIL_TO_START=1 -- true)
[ "$status" = 1 ] || fail "a sound server that cannot start gave status $status"
grep -q "pulseaudio ended while starting" "$work/err" || fail "the failed start is not named"
grep -q "the sound server cannot start" "$work/err" || fail "the failed start's log is not shown"
grep -q "ended during the session" "$work/err" && fail "a failed start is reported as an end during the session"
what=$(left_behind)
[ -z "$what" ] || fail "the failed session left $what"
echo "desktop-session: a daemon's end is named, and no session leaves anything behind"
