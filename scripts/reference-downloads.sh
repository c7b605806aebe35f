#!/usr/bin/env bash
# reference-downloads.sh BUILD fetches what the reference tests compare the
# runtime module with, into BUILD (the build/ folder, not committed):
#   BUILD/npm/node_modules  LiteRT.js, TensorFlow Lite's own runtime, and the
#                           camera networks of MediaPipe's npm packages, pinned
#                           by tests/reference/npm/package-lock.json, with npm ci
#   BUILD/photos/astronaut.png  the photo the networks see, from Debian's
#                           python3-skimage, downloaded and unpacked (never
#                           installed)
# Each is fetched once: again only when the pinned versions change or the
# file is gone.
set -euo pipefail
mkdir -p "$1"
build=$(cd "$1" && pwd)
source_dir=$(cd "$(dirname "$0")/.." && pwd)
lock=$source_dir/tests/reference/npm/package-lock.json

npm_dir=$build/npm
stamp=$npm_dir/.installed
if ! [ -f "$stamp" ] || ! cmp -s "$lock" "$stamp"; then
    rm -rf "$npm_dir"
    mkdir -p "$npm_dir"
    cp "$source_dir/tests/reference/npm/package.json" "$lock" "$npm_dir/"
    echo "Installing the reference's npm packages into $npm_dir" >&2
    (cd "$npm_dir" && npm ci --ignore-scripts --no-audit --no-fund --loglevel=error >/dev/null)
    cp "$lock" "$stamp"
fi

photo=$build/photos/astronaut.png
if ! [ -f "$photo" ]; then
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
    echo "Unpacking astronaut.png from Debian's python3-skimage into $(dirname "$photo")" >&2
    # A machine whose package lists were never fetched finds nothing to
    # download: the lists are fetched once, where it may.
    download() { (cd "$work" && apt-get download -qq -o APT::Sandbox::User=root python3-skimage); }
    if ! download; then
        [ "$(id -u)" -eq 0 ] && apt-get update -qq
        download
    fi
    dpkg-deb -x "$work"/python3-skimage_*.deb "$work/root"
    mkdir -p "$(dirname "$photo")"
    cp "$(find "$work/root" -name astronaut.png -path '*skimage/data/*' | head -n 1)" "$photo"
fi
