#!/usr/bin/env bash
# Makes the Debian package from the built tree (cpack -G DEB, no second build),
# checks its dependencies and contents, unpacks it into a temporary root and
# starts the unpacked program's --version there. Usage: check_deb.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_deb: $*" >&2; exit 1; }

cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log" >&2; fail "cpack failed"; }
deb="$(ls "$tmp"/out/tarvisk_*_amd64.deb 2>/dev/null | head -n1)"
[ -n "$deb" ] || fail "no .deb was made"
depends="$(dpkg-deb -f "$deb" Depends)"
# What the program needs at run time: its libraries, plug-ins, codecs and data.
for p in libqt6webenginecore6 libqt6webenginewidgets6 libqt6svg6 libgdal32 libproj25 libgeos-c1v5 libxlsxwriter4 \
         qt6-image-formats-plugins gstreamer1.0-plugins-good gstreamer1.0-libav proj-data; do
  grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "the package does not depend on $p: $depends"
done
# Never what only the build or the tests need.
for p in xvfb xdotool tshark python3 libgtest-dev clang cmake nodejs desktop-file-utils '[a-z0-9.+-]*-dev'; do
  ! grep -qE "(^|, )$p( |,|$)" <<<"$depends" || fail "the package depends on the build's or the tests' $p"
done
contents="$(dpkg-deb -c "$deb" | awk '{print $6}')"
for f in ./usr/bin/tarvisk ./usr/bin/tarvisk_peer ./usr/share/tarvisk/assets/cesium_scene.html \
         ./usr/share/tarvisk/derleme_bildirimi.json ./usr/share/applications/tarvisk.desktop \
         ./usr/share/icons/hicolor/scalable/apps/tarvisk.svg ./usr/share/doc/tarvisk/LICENSE; do
  grep -qxF "$f" <<<"$contents" || fail "the package lacks $f"
done
dpkg-deb -x "$deb" "$tmp/root"
version="$(cd "$tmp" && env -i PATH=/usr/bin:/bin HOME="$tmp" "$tmp/root/usr/bin/tarvisk" --version)" ||
  fail "the unpacked program's --version did not exit 0"
[ "$version" = "tarvisk $(dpkg-deb -f "$deb" Version)" ] || fail "the unpacked program says '$version'"
echo "check_deb: $(basename "$deb") holds the program and depends on its run-time packages"
