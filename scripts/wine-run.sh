#!/usr/bin/env bash
# Runs a Windows program under Wine for the Windows build's tests:
#   wine-run.sh PREFIX PROGRAM [ARGS...]
# PREFIX is a throw-away Wine prefix, made on first use (without PROGRAM only that and
# the server). Wine's debug output is off, no window or installer dialog opens, and the
# CR of the program's CR LF line ends is dropped so that CTest reads its output as it
# reads a Linux program's.
set -uo pipefail

if [ $# -lt 1 ]; then
  echo "usage: wine-run.sh PREFIX [PROGRAM [ARGS...]]" >&2
  exit 2
fi
Prefix=$1
shift

export WINEPREFIX=$Prefix
export WINEDEBUG=-all
# Without these Wine offers to install Mono and Gecko when it makes the prefix.
export WINEDLLOVERRIDES="mscoree,mshtml=${WINEDLLOVERRIDES:+;$WINEDLLOVERRIDES}"
unset DISPLAY WAYLAND_DISPLAY

if [ ! -f "$Prefix/.korvane-ready" ]; then
  mkdir -p "$(dirname "$Prefix")"
  (
    # Tests run in parallel; only one of them makes the prefix.
    flock 9
    if [ ! -f "$Prefix/.korvane-ready" ]; then
      wineboot --init </dev/null >/dev/null 2>&1 9>&- && wineserver --wait && touch "$Prefix/.korvane-ready"
    fi
  ) 9>"$Prefix.lock"
  if [ ! -f "$Prefix/.korvane-ready" ]; then
    echo "wine-run.sh: cannot make the Wine prefix $Prefix" >&2
    exit 1
  fi
fi

# The server and the system processes that Wine starts with the first program inherit
# that program's output and outlive it, so CTest would wait for them to exit. Started
# here, detached, they hold no pipe and linger a little for the next test.
(
  flock 8
  # Not even the lock goes with them, or the next test would wait for the server's end.
  if wineserver -p10 </dev/null >/dev/null 2>&1 8>&-; then
    wine cmd /c exit </dev/null >/dev/null 2>&1 8>&-
  fi
) 8>"$Prefix.server.lock"

[ $# -eq 0 ] && exit 0
wine "$@" | tr -d '\r'
exit "${PIPESTATUS[0]}"
