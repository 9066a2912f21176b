#!/usr/bin/env bash
# Runs a Windows test program through scripts/wine-run on the console tests'
# virtual display, once it is up (listing the tests needs none):
#   wine_run_on_display.sh NUMBER_FILE PROGRAM [ARG...]
# The display has to be in the Unix environment: Wine's X driver reads it
# there, and programs the test starts inherit it.
set -euo pipefail
number_file="$1"
shift
if [ -s "$number_file" ]; then
  export DISPLAY=":$(cat "$number_file")"
fi
exec "$(dirname "$0")/../../scripts/wine-run" "$@"
