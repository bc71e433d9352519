#!/usr/bin/env bash
# Installs clang 14 with its libFuzzer runtime (Debian's clang-14 and libclang-rt-14-dev) when missing.
# Idempotent: does nothing when both are there. Needs root for apt-get.
set -euo pipefail
have() {
    command -v clang++-14 >/dev/null 2>&1 &&
        compgen -G "/usr/lib/llvm-14/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a" >/dev/null
}
have && exit 0
if [ "$(id -u)" != 0 ]; then
    echo "fuzz/setup.sh: clang-14 and libclang-rt-14-dev are missing and installing them needs root" >&2
    exit 1
fi
export DEBIAN_FRONTEND=noninteractive
apt-get install -y -q --no-install-recommends clang-14 libclang-rt-14-dev >/dev/null 2>&1 || {
    apt-get update -q >/dev/null
    apt-get install -y -q --no-install-recommends clang-14 libclang-rt-14-dev >/dev/null
}
have
