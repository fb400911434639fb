#!/usr/bin/env bash
# scripts/check-alone on main starts from the last commit it passed on, which it also keeps in the
# cache folder for the next fresh clone: a file that compiles only beside its unity neighbour is
# found where no usable record covers it, and skipped where one does.
set -euo pipefail
repo="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quorin-alone-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $1" >&2
  cat "$work/out" >&2
  exit 1
}

src="$work/src"
mkdir -p "$src/scripts" "$src/build"
cp "$repo/scripts/check-alone" "$src/scripts/"
printf '#include <string>\n' >"$src/first.cpp"
printf '#include <string>\nstd::string second() { return "x"; }\n' >"$src/second.cpp"
# One unity file of the two, second after first, as the sanitizer preset writes it.
printf '#include "%s"\n#include "%s"\n' "$src/first.cpp" "$src/second.cpp" >"$src/build/unity.cxx"
cat >"$src/build/compile_commands.json" <<EOF
[{"directory": "$src/build", "file": "$src/build/unity.cxx", "command": "c++ -std=c++20 -o unity.o -c $src/build/unity.cxx"}]
EOF
export GIT_AUTHOR_NAME=t GIT_AUTHOR_EMAIL=t@t GIT_COMMITTER_NAME=t GIT_COMMITTER_EMAIL=t@t
git -C "$src" init -q -b main
printf 'build/\n' >"$src/.gitignore"
git -C "$src" add -A
GIT_COMMITTER_DATE="@$(($(date +%s) - 36000)) +0000" git -C "$src" commit -q -m old
# The landing: second.cpp now leans on first.cpp's include.
printf 'std::string second() { return "x"; }\n' >"$src/second.cpp"
git -C "$src" commit -q -am landing
landing="$(git -C "$src" rev-parse HEAD)"

export XDG_CACHE_HOME="$work/cache"
record="$XDG_CACHE_HOME/quorin/alone-checked"
check() { "$src/scripts/check-alone" -j 1 "$src/build" >"$work/out" 2>&1; }

# No record: the last three hours' commits, the landing among them.
check && fail "the landing's file was not checked without a record"
grep -q "second.cpp does not compile alone" "$work/out" || fail "the failure does not name the file"
[ ! -e "$record" ] || fail "a failed check was recorded"

# A record that is no commit of this history counts as none.
mkdir -p "$(dirname "$record")"
for mark in 0123456789abcdef0123456789abcdef01234567 --all; do
  echo "$mark" >"$record"
  check && fail "record $mark was taken as a checked commit"
done

# The landing recorded in the cache folder by an earlier run: nothing since, in a repository of its
# own refs (a fresh clone).
echo "$landing" >"$record"
check || fail "the cache folder's record was not the base"
grep -q "0 files compile alone" "$work/out" || fail "files before the record were checked"

# The file mended: checked from the record, and the pass recorded in both places.
git -C "$src" update-ref -d refs/quorin/alone-checked
printf '#include <string>\nstd::string second() { return "y"; }\n' >"$src/second.cpp"
git -C "$src" commit -q -am mended
check || fail "the mended file did not pass"
grep -q "1 files compile alone" "$work/out" || fail "the mended file was not checked"
head="$(git -C "$src" rev-parse HEAD)"
[ "$(cat "$record")" = "$head" ] || fail "the cache folder does not record the passing commit"
[ "$(git -C "$src" rev-parse refs/quorin/alone-checked)" = "$head" ] || fail "the repository does not record it"
echo "check-alone records: ok"
