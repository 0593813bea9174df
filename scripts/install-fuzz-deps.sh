#!/usr/bin/env bash
# Installs clang and libFuzzer's runtime (Debian 12: the compiler-rt of clang 14) for the
# fuzz build; quiet and quick when they are there already. Safe to run again.
set -euo pipefail
exec "$(dirname "$0")/install-deps.sh" clang libclang-rt-14-dev
