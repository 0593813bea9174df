#!/usr/bin/env bash
# Installs what the Windows build needs and is missing: the i686 MinGW-w64 compiler
# (posix threads), 32-bit Wine and the GoogleTest sources. Silent when all is present;
# runs apt-get update only when a package has no candidate yet.
set -euo pipefail

Missing=()
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || Missing+=(g++-mingw-w64-i686-posix)
command -v i686-w64-mingw32-objdump >/dev/null 2>&1 || Missing+=(binutils-mingw-w64-i686)
command -v wine >/dev/null 2>&1 || Missing+=(wine)
dpkg-query -W -f='${Status}' wine32:i386 2>/dev/null | grep -q 'install ok installed' || Missing+=(wine32:i386)
[ -f /usr/src/googletest/CMakeLists.txt ] || Missing+=(libgtest-dev libgmock-dev)

[ ${#Missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -ne 0 ]; then
  echo "install-windows-toolchain: missing ${Missing[*]}; run this script as root" >&2
  exit 1
fi

Log=$(mktemp /tmp/install-windows-toolchain.XXXXXX.log)
Fail() {
  echo "install-windows-toolchain: $1 (log: $Log)" >&2
  tail -n 30 "$Log" >&2
  exit 1
}
export DEBIAN_FRONTEND=noninteractive
echo "install-windows-toolchain: installing ${Missing[*]}"

NeedUpdate=0
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
  NeedUpdate=1
fi
for Package in "${Missing[@]}"; do
  if ! apt-cache policy "$Package" 2>/dev/null | grep -q 'Candidate: [^(]'; then
    NeedUpdate=1
  fi
done
if [ $NeedUpdate -eq 1 ]; then
  # A source that cannot be reached only warns; a package still missing fails below.
  apt-get update >>"$Log" 2>&1 || true
fi

apt-get install -y --no-install-recommends "${Missing[@]}" >>"$Log" 2>&1 || Fail "apt-get install failed"
command -v i686-w64-mingw32-g++-posix >/dev/null 2>&1 || Fail "the posix cross compiler is still missing"
command -v wine >/dev/null 2>&1 || Fail "wine is still missing"
rm -f "$Log"
echo "install-windows-toolchain: done"
