#!/usr/bin/env bash
# install-deps.sh [host|bench|all] installs the Debian packages the build
# needs: host for the x86_64 build and demonstration, bench for the
# benchmarks (with the pools the task pool is measured against), all for
# every test leg.
# As root it installs what is missing; otherwise it says what to install.
# all also unpacks the arm64 image and network libraries for the aarch64 leg into
# build/aarch64-target-root. Every group fetches what the reference tests
# compare the runtime module with, whose camera networks the benchmarks
# measure too (Node.js from Debian where it is missing; LiteRT.js and the
# camera networks from npm into build/npm; the photo from python3-skimage
# into build/photos): scripts/reference-downloads.sh.
set -euo pipefail

# The x86_64 build configures the tests too (the gcc preset's check against
# Android's log and trace headers and its layout check among them), and the
# demonstration reads and writes images, so their packages are in every
# group; so are XNNPACK with pthreadpool, Arm NN with its TensorFlow Lite
# parser and reference backend, oneDNN on x86_64, and flatbuffers, which
# run and write the networks.
packages=(cmake ninja-build g++ googletest nlohmann-json3-dev pkgconf libpng-dev libjpeg-dev
          android-liblog-dev android-libcutils-dev clang-format-14
          libxnnpack-dev libpthreadpool-dev libarmnn-dev libarmnntfliteparser-dev libarmnn-cpuref-backend22
          flatbuffers-compiler libflatbuffers-dev)
# oneDNN, the x86_64 engine of float networks beside XNNPACK.
if [ "$(dpkg --print-architecture)" = amd64 ]; then
    packages+=(libdnnl-dev)
fi
case ${1:-all} in
    host) ;;
    bench) packages+=(libbenchmark-dev libtbb-dev) ;;
    all) packages+=(clang libclang-rt-dev g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user-static spin) ;;
    *) echo "usage: $0 [host|bench|all]" >&2; exit 2 ;;
esac

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
    if [ "$(id -u)" -eq 0 ]; then
        echo "Installing ${missing[*]}" >&2
        apt-get update -qq
        DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    else
        echo "Missing Debian packages; install them with:" >&2
        echo "  sudo apt-get install ${missing[*]}" >&2
        exit 1
    fi
fi

# Node.js runs the reference; Debian's nodejs brings node, its npm npm.
node_packages=()
command -v node >/dev/null || node_packages+=(nodejs)
command -v npm >/dev/null || node_packages+=(npm)
if [ ${#node_packages[@]} -gt 0 ]; then
    if [ "$(id -u)" -ne 0 ]; then
        echo "Missing Node.js; install it with:" >&2
        echo "  sudo apt-get install ${node_packages[*]}" >&2
        exit 1
    fi
    echo "Installing ${node_packages[*]}" >&2
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${node_packages[@]}" >/dev/null
fi
"$(dirname "$0")/reference-downloads.sh" "$(dirname "$0")/../build"

# The aarch64 leg's image and network libraries, unpacked where its preset looks.
if [ "${1:-all}" = all ]; then
    "$(dirname "$0")/aarch64-target-libs.sh" "$(dirname "$0")/../build/aarch64-target-root"
fi
