#!/usr/bin/env bash
# Builds the test configuration (with AddressSanitizer and UBSan) and runs every test; also builds the
# optimised configuration with the other generator and runs the static checks. Any compiler warning or
# static-check finding fails it.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh test
cmake -S . -B build/test -G Ninja -DCMAKE_BUILD_TYPE=Debug -DKELVORA_SANITIZE=ON -DKELVORA_WERROR=ON >/dev/null
cmake --build build/test --parallel
# The optimiser finds warnings of its own; the Makefiles keep the build working without Ninja.
cmake -S . -B build/test-release -G "Unix Makefiles" -DCMAKE_BUILD_TYPE=Release -DKELVORA_WERROR=ON >/dev/null
cmake --build build/test-release --parallel "$(nproc)"
# The optimised program carries Debian's hardening: the checked buffer functions asked of every compile, a
# stack protector, and every symbol bound at start.
grep -q -- '-D_FORTIFY_SOURCE=2' build/test-release/compile_commands.json ||
    { echo "kelvora: compiled without _FORTIFY_SOURCE=2" >&2; exit 1; }
symbols=$(readelf --dyn-syms -W build/test-release/bin/kelvora)
grep -q '__stack_chk_fail' <<<"$symbols" || { echo "kelvora: built without the stack protector" >&2; exit 1; }
dynamic=$(readelf -d build/test-release/bin/kelvora)
grep -q 'BIND_NOW' <<<"$dynamic" || { echo "kelvora: not linked with -z now" >&2; exit 1; }
# The program's own sources only: the generated moc files are not ours to mend.
if ! run-clang-tidy -p build/test -j "$(nproc)" -quiet "^$PWD/src/.*\.cpp$" >build/test/clang-tidy.log 2>&1; then
    grep -E "(warning|error):" build/test/clang-tidy.log | sort -u >&2 || cat build/test/clang-tidy.log >&2
    echo "clang-tidy: findings in src/ (whole output in build/test/clang-tidy.log)" >&2
    exit 1
fi
cd build/test
QT_QPA_PLATFORM=offscreen ctest --output-on-failure --parallel "$(nproc)" "$@"
