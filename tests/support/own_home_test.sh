#!/bin/sh
# own_home.sh (given as $1): each run gets new, empty folders of its own that
# only its user may enter, they are gone afterwards, and the test program's
# exit status comes back unchanged (a launcher that lost it would pass every
# test).
set -u
launcher=$1
fail() { echo "FAIL: $*" >&2; exit 1; }

"$launcher" true || fail "a passing program reported as failing"
"$launcher" sh -c 'exit 3'
[ $? -eq 3 ] || fail "exit status 3 not passed on"
"$launcher" sh -c 'kill -SEGV $$'
[ $? -ne 0 ] || fail "a crashed program reported as passing"

# The caller's own home holds settings; the program must not see them.
outer=$(mktemp -d) || exit 1
trap 'rm -rf "$outer"' EXIT
mkdir -p "$outer/.config"
echo "lastVisited=/somewhere" > "$outer/.config/QtProject.conf"

look='for v in HOME XDG_CONFIG_HOME XDG_CACHE_HOME XDG_DATA_HOME XDG_STATE_HOME XDG_RUNTIME_DIR TMPDIR; do
        eval d=\$$v
        [ -d "$d" ] || { echo "$v: no folder" >&2; exit 1; }
        [ -z "$(ls -A "$d")" ] || { echo "$v: not empty" >&2; exit 1; }
        [ "$(stat -c %a:%u "$d")" = "700:$(id -u)" ] || { echo "$v: not private" >&2; exit 1; }
        echo "$d"
      done
      touch "$HOME/left-behind" "$XDG_RUNTIME_DIR/left-behind" "$TMPDIR/left-behind"'
first=$(HOME=$outer XDG_CONFIG_HOME=$outer/.config "$launcher" sh -c "$look") || fail "first run: folders not fresh"
second=$(HOME=$outer XDG_CONFIG_HOME=$outer/.config "$launcher" sh -c "$look") || fail "second run: folders not fresh"
for d in $first; do
  case "$d" in "$outer"*) fail "$d is the caller's own folder" ;; esac
  [ ! -e "$d" ] || fail "$d left behind"
  case " $(echo $second) " in *" $d "*) fail "$d used by two runs" ;; esac
done
[ "$(echo $first | wc -w)" -eq 7 ] || fail "not seven folders"
echo "own_home.sh: fresh private folders for each run, exit status kept"
