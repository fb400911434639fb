#!/usr/bin/env bash
# scripts/deps run while another program holds the package manager's lock says that it waits,
# installs once the lock is free, and gives up with a clear message once its bound has passed.
# The lock is a file of the test's own, held with flock; dpkg-query and apt-get are stand-ins and
# the library caches count as built and their packages as kept, so nothing is installed, fetched or compiled.
set -euo pipefail
repo="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorin-deps-lock-test.XXXXXX")"
holder=""
cleanup() {
  [ -n "$holder" ] && kill "$holder" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $1" >&2
  for log in "$work"/*.log; do echo "--- $log" >&2; cat "$log" >&2; done
  exit 1
}

mkdir "$work/bin"
# Every package is missing, so the packages are installed.
printf '#!/bin/sh\nexit 1\n' >"$work/bin/dpkg-query"
cat >"$work/bin/apt-get" <<STUB
#!/bin/sh
echo "\$*" >>"$work/apt"
STUB
printf '#!/bin/sh\nexit 0\n' >"$work/bin/npm"
chmod +x "$work/bin"/*
for cache in whisper/build whisper/build-vulkan llama/src llama/build llama/build-vulkan; do
  mkdir -p "$work/cache/$cache" && touch "$work/cache/$cache/.complete"
done
# The packages' own files are kept too, so no package is fetched for its licence.
for lib in whisper llama; do
  mkdir -p "$work/cache/$lib/package" && echo '{}' >"$work/cache/$lib/package/package.json"
done
export PATH="$work/bin:$PATH" QUORIN_WHISPER_CACHE="$work/cache/whisper" QUORIN_LLAMA_CACHE="$work/cache/llama"
export QUORIN_PACKAGE_LOCKS="$work/lock"
touch "$work/lock"

hold_lock() {
  # The holder is the sleep itself, so ending it frees the lock and leaves no child behind on the
  # test's output.
  (exec 8>"$work/lock" && flock 8 && exec sleep 60) &
  holder=$!
  n=0
  until ! flock -n "$work/lock" true; do
    sleep 0.05
    n=$((n + 1))
    [ $n -lt 200 ] || fail "the test could not hold its lock"
  done
}
release_lock() {
  kill "$holder"
  wait "$holder" 2>/dev/null || true
  holder=""
}

# Held for a while: deps says it waits, runs apt-get only once the lock is free, and succeeds.
hold_lock
QUORIN_DEPS_LOCK_WAIT=60 "$repo/scripts/deps" >"$work/waits.log" 2>&1 &
deps=$!
n=0
until grep -q "waiting for another program that is installing packages" "$work/waits.log"; do
  sleep 0.05
  n=$((n + 1))
  [ $n -lt 400 ] || fail "deps did not say that it waits"
done
sleep 1
[ ! -e "$work/apt" ] || fail "apt-get ran while the lock was held"
release_lock
wait "$deps" || fail "deps failed once the lock was free"
grep -q "^-o DPkg::Lock::Timeout=60 update" "$work/apt" || fail "apt-get update did not run with the lock's bound"
grep -q "^-o DPkg::Lock::Timeout=60 install" "$work/apt" || fail "apt-get install did not run with the lock's bound"

# Held past the bound: deps gives up, says why and what to do, and installs nothing.
rm -f "$work/apt"
hold_lock
if QUORIN_DEPS_LOCK_WAIT=2 "$repo/scripts/deps" >"$work/gives-up.log" 2>&1; then fail "deps succeeded with the lock held"; fi
grep -q "still busy after 2 s; run scripts/deps again" "$work/gives-up.log" || fail "deps did not say why it stopped"
[ ! -e "$work/apt" ] || fail "apt-get ran while the lock was held"
echo "deps waited for the package manager's lock, and gave up past its bound"
