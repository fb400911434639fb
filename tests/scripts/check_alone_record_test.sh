#!/usr/bin/env bash
# scripts/check-alone on main starts from the last commit it passed on, which it also keeps in the
# cache folder for the next fresh clone, or without one from what the last merge brought: a file
# that compiles only beside its unity neighbour is found where no usable record covers it, and
# skipped where one does.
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
git -C "$src" commit -q -m old
# The landing: a branch whose first commit makes second.cpp lean on first.cpp's include, merged
# into main after a later commit of main's own.
git -C "$src" checkout -q -b change
printf 'std::string second() { return "x"; }\n' >"$src/second.cpp"
git -C "$src" commit -q -am leans
printf '// unrelated\n' >"$src/notes.txt"
git -C "$src" add notes.txt
git -C "$src" commit -q -m notes
git -C "$src" checkout -q main
printf '#include <string>\n// main moved on\n' >"$src/first.cpp"
git -C "$src" commit -q -am moved
git -C "$src" merge -q --no-ff -m landing change
landing="$(git -C "$src" rev-parse HEAD)"

export XDG_CACHE_HOME="$work/cache"
record="$XDG_CACHE_HOME/quorin/alone-checked"
check() { "$src/scripts/check-alone" -j 1 "$src/build" >"$work/out" 2>&1; }

# No record: what the landing's merge brought to main, its branch's first commit among it.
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
