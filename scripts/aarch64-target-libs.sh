#!/usr/bin/env bash
# aarch64-target-libs.sh ROOT unpacks Debian's arm64 libpng, libjpeg and zlib
# into ROOT, where the aarch64 leg finds them for the demonstration's image
# reader and its tests, and XNNPACK with pthreadpool and cpuinfo, Arm NN
# with its TensorFlow Lite parser, its reference and NEON backends, and
# flatbuffers, for the workstation runtime.
# The packages are fetched by apt-get with a package index of their own and
# unpacked, never installed: an installed arm64 C library would take the
# place of the cross toolchain's under qemu. When they cannot be fetched
# ROOT stays absent, and the aarch64 leg goes without the image and network
# tests.
set -euo pipefail
root=$1
packages=(libpng-dev libpng16-16 libjpeg62-turbo-dev libjpeg62-turbo zlib1g-dev zlib1g
          libarmnn-dev libarmnn22 libarmnntfliteparser-dev libarmnntfliteparser22 libarmnn-cpuref-backend22
          libarmnn-cpuacc-backend22 libarmnnaclcommon22 libarm-compute20 libflatbuffers-dev libflatbuffers2
          libxnnpack-dev libxnnpack0 libpthreadpool-dev libpthreadpool0 libcpuinfo0)
stamp=$root/.packages
[ -f "$stamp" ] && [ "$(cat "$stamp")" = "${packages[*]}" ] && exit 0

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/debs"
apt=(apt-get -qq -o APT::Architecture=arm64 -o APT::Architectures::=arm64 -o APT::Sandbox::User=root
     -o Dir::State::Lists="$work/lists" -o Dir::Cache="$work/cache" -o Dir::State::status=/dev/null)
if ! "${apt[@]}" update || ! (cd "$work/debs" && "${apt[@]}" download "${packages[@]}"); then
    echo "aarch64-target-libs.sh: the arm64 libraries cannot be fetched; the aarch64 leg has no image or network tests" >&2
    exit 0
fi
rm -rf "$root"
mkdir -p "$root"
for deb in "$work"/debs/*.deb; do dpkg-deb -x "$deb" "$root"; done
# One library folder, as with a merged /usr, so that a program's RUNPATH to
# libpng's folder also finds zlib's run-time library.
if [ -d "$root/lib" ]; then
    cp -a "$root/lib/." "$root/usr/lib/"
    rm -rf "$root/lib"
fi
# Absolute links name the build machine's own folders: point them into ROOT.
find "$root" -type l -lname '/*' -print0 | while IFS= read -r -d '' link; do
    target=$(readlink "$link")
    target=/usr${target#/usr}
    ln -sfn "$(realpath -m --relative-to="$(dirname "$link")" "$root$target")" "$link"
done
echo "${packages[*]}" >"$stamp"
