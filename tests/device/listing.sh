#!/bin/sh
# Prints the fenced block that follows the marker <!-- device-test: NAME -->
# in a guide: the listing that tests/device runs as it is written.
#   listing.sh GUIDE NAME
set -eu
awk -v marker="<!-- device-test: $2 -->" '
  $0 == marker { found = 1; next }
  found == 1 && /^```/ { found = 2; next }
  found == 2 && /^```/ { done = 1; exit }
  found == 2 { print }
  END { if (!done) { print "listing.sh: no listing \"" marker "\" in " FILENAME > "/dev/stderr"; exit 1 } }
' "$1"
