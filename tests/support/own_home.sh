#!/bin/sh
# Runs one test program (the command line given) with a home, settings, cache,
# data, runtime and temporary folder of its own: made new, empty and private
# (0700) for this run only, and removed afterwards. So nothing a user's
# settings remember (a file dialog's last folder, a style, a cache) changes a
# result, and tests running side by side never share anything there, not even
# the program's lock in the temporary folder. CTest starts every test program
# through this, and gtest's test discovery as well.
set -u
base=$(mktemp -d "${TMPDIR:-/tmp}/quarrow-test-home-XXXXXX") || exit 1
trap 'rm -rf "$base"' EXIT
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM
for d in home config cache data state runtime tmp; do
  mkdir -m 700 "$base/$d" || exit 1
done
export HOME="$base/home" \
       XDG_CONFIG_HOME="$base/config" XDG_CACHE_HOME="$base/cache" \
       XDG_DATA_HOME="$base/data" XDG_STATE_HOME="$base/state" \
       XDG_RUNTIME_DIR="$base/runtime" TMPDIR="$base/tmp"
# A user's display scaling, font resolution and style choices stay outside.
unset QT_SCALE_FACTOR QT_SCREEN_SCALE_FACTORS QT_ENABLE_HIGHDPI_SCALING \
      QT_FONT_DPI QT_STYLE_OVERRIDE QT_QPA_PLATFORMTHEME
"$@"
