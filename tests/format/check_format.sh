#!/usr/bin/env bash
# check_format.sh CLANG_FORMAT ROOT [FILE...] holds the C++ sources to the
# project's .clang-format: every .cpp, .h and .def under ROOT's source
# folders, or the files named. It prints the lines that differ and fails
# when any does.
set -euo pipefail
clang_format=$1 root=$2
shift 2
if [ $# -eq 0 ]; then
    # The snippets are laid out for the page that shows them (docs/using.md),
    # their comments aligned as a reader's eye wants.
    mapfile -d '' files < <(cd "$root" && find src include platform host tests testing bench examples tools \
        -path examples/snippets -prune -o \( -name '*.cpp' -o -name '*.h' -o -name '*.def' \) -type f -print0 |
        sort -z)
    files=("${files[@]/#/$root/}")
else
    files=("$@")
fi
[ ${#files[@]} -gt 0 ] || { echo "FAIL: no sources under $root" >&2; exit 1; }
if ! "$clang_format" --style="file:$root/.clang-format" --dry-run --Werror "${files[@]}"; then
    echo "FAIL: the sources above differ from .clang-format; clang-format -i FILE formats one" >&2
    exit 1
fi
echo "format: ${#files[@]} files as .clang-format has them"
