#!/usr/bin/env bash
# Two scripts/deps started together share the whisper.cpp and llama.cpp caches: the first builds
# them, the second waits for those builds instead of removing them, and then finds them complete. Packages, npm, patch and
# cmake are stand-ins, so nothing is installed or compiled.
set -euo pipefail
repo="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorin-deps-test.XXXXXX")"
pids=()
cleanup() {
  local pid
  touch "$work/go"  # lets a held build step end
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; cat "$log" >&2; done
  exit 1
}

mkdir "$work/bin"
cat >"$work/bin/dpkg-query" <<'STUB'
#!/bin/sh
printf 'install ok installed'
STUB
cat >"$work/bin/npm" <<'STUB'
#!/bin/sh
# `npm pack`: a package holding empty source trees and its own licence; `npm ci`: nothing to install.
[ "$1" = pack ] || exit 0
mkdir -p package/cpp/whisper.cpp/include package/cpp/llama.cpp && echo '{}' >package/package.json &&
  echo licence >package/LICENSE && tar -czf sources.tgz package && rm -rf package
STUB
# The empty source tree has nothing to patch: the patch counts as applied already.
cat >"$work/bin/patch" <<'STUB'
#!/bin/sh
exit 0
STUB
# The build step records itself and holds until the test lets it finish.
cat >"$work/bin/cmake" <<STUB
#!/bin/sh
if [ "\$1" = --build ]; then
  echo "\$2" >>"$work/builds"
  n=0
  until [ -e "$work/go" ] || [ \$n -ge 3000 ]; do sleep 0.02; n=\$((n + 1)); done
  touch "\$2/libwhisper.a"
  exit 0
fi
while [ \$# -gt 0 ]; do [ "\$1" = -B ] && mkdir -p "\$2"; shift; done
STUB
chmod +x "$work/bin"/*
export PATH="$work/bin:$PATH" QUORIN_WHISPER_CACHE="$work/cache/whisper" QUORIN_LLAMA_CACHE="$work/cache/llama"

# until CHECK: polls CHECK for up to 60 s.
until_true() {
  local n
  for ((n = 0; n < 3000; n++)); do
    "$@" && return 0
    sleep 0.02
  done
  return 1
}

"$repo/scripts/deps" >"$work/first.log" 2>&1 &
pids+=($!)
until_true test -s "$work/builds" || fail "the first run never started building"

"$repo/scripts/deps" >"$work/second.log" 2>&1 &
pids+=($!)
second_waits() { grep -q "waiting for another build" "$work/second.log"; }
second_builds() { [ "$(wc -l <"$work/builds")" -gt 1 ]; }
second_ended() { ! kill -0 "${pids[1]}" 2>/dev/null; }
until_true eval 'second_waits || second_builds || second_ended' || fail "the second run neither waited nor built"
second_waits || fail "the second run did not wait for the first one's build"

touch "$work/go"
wait "${pids[0]}" || fail "the first run failed"
wait "${pids[1]}" || fail "the second run failed"
pids=()
# One CPU build and one Vulkan build of each library, each once.
[ "$(wc -l <"$work/builds")" -eq 4 ] && [ -z "$(sort "$work/builds" | uniq -d)" ] ||
  fail "a library was built more than once"
for cache in "$QUORIN_WHISPER_CACHE" "$QUORIN_LLAMA_CACHE"; do
  for build in build build-vulkan; do
    [ -f "$cache/$build/.complete" ] && [ -f "$cache/$build/libwhisper.a" ] || fail "the cache $cache is not complete"
  done
  # The package's own licence is kept for the notices.
  [ -f "$cache/package/LICENSE" ] && [ ! -e "$cache/package/cpp/whisper.cpp/include" ] ||
    fail "the cache $cache does not hold the package's own files alone"
done
echo "one build of each, the second run waited for them"
