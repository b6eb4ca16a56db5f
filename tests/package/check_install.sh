#!/usr/bin/env bash
# Installs the built tree into a temporary root (DESTDIR) and starts the
# installed program from there, away from the source and build trees, with a
# home of its own. Usage: check_install.sh BUILD_DIR
set -euo pipefail
build="$(cd "$1" && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
fail() { echo "check_install: $*" >&2; exit 1; }

DESTDIR="$tmp/root" cmake --install "$build" --prefix /usr >/dev/null
root="$tmp/root/usr"
for f in bin/tarvisk bin/tarvisk_peer share/tarvisk/assets/cesium_scene.html share/tarvisk/assets/Cesium/Cesium.js \
         share/tarvisk/assets/vendor/milsymbol.js share/tarvisk/assets/app6_katalog.json \
         share/tarvisk/data/asterix/cat048-1.32.ast share/tarvisk/data/veri_paketleri \
         share/tarvisk/derleme_bildirimi.json share/tarvisk/logo_icon.ico \
         share/applications/tarvisk.desktop share/icons/hicolor/scalable/apps/tarvisk.svg \
         share/icons/hicolor/48x48/apps/tarvisk.png share/doc/tarvisk/LICENSE share/doc/tarvisk/THIRD-PARTY.md; do
  [ -e "$root/$f" ] || fail "not installed: $f"
done
[ ! -e "$root/share/tarvisk/assets/node_modules" ] || fail "npm's node_modules was installed"
desktop-file-validate "$root/share/applications/tarvisk.desktop" || fail "the desktop entry does not validate"

# A clean environment: no settings, log or data folder from the tests, a home of our own.
mkdir -p "$tmp/home" "$tmp/run"
chmod 700 "$tmp/run"
run() {
  (cd "$tmp/run" && env -i PATH=/usr/bin:/bin HOME="$tmp/home" XDG_RUNTIME_DIR="$tmp/run" \
     QT_QPA_PLATFORM=offscreen QTWEBENGINE_DISABLE_SANDBOX=1 "$@")
}
version="$(run "$root/bin/tarvisk" --version)" || fail "--version did not exit 0"
expected="tarvisk $(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")"
[ "$version" = "$expected" ] || fail "--version said '$version', not '$expected'"
help="$(run "$root/bin/tarvisk" --help)" || fail "--help did not exit 0"
for w in "Usage: tarvisk" "--help" "--version" "--self-test"; do
  grep -qF -- "$w" <<<"$help" || fail "--help does not name $w"
done
peer_version="$(run "$root/bin/tarvisk_peer" --version)" || fail "the peer's --version did not exit 0"
[ "$peer_version" = "tarvisk_peer ${expected#tarvisk }" ] || fail "the peer's --version said '$peer_version'"
run "$root/bin/tarvisk_peer" --help | grep -qF -- "Usage: " || fail "the peer's --help has no usage line"

# The self-test of the installed copy: the package layout, every module of the manifest there.
run "$root/bin/tarvisk" --self-test --cikti "$tmp/st.json" >"$tmp/st.out" 2>&1 ||
  { cat "$tmp/st.out" >&2; fail "the installed self-test failed"; }
python3 - "$tmp/st.json" "$root/share/tarvisk" <<'PY' || fail "the installed self-test's report is wrong"
import json, sys
r = json.load(open(sys.argv[1], encoding="utf-8"))
assert r["frozen"] is True, r["frozen"]
assert r["meipass"] == sys.argv[2], r["meipass"]
sections = r["bolumler"]
assert all(s["tamam"] for s in sections.values()), sections
mods = sections["uygulama_modulleri"]["sonuc"]
assert len(mods) == len(r["bildirim"]["derlenen"]) and all(v == [True, ""] for v in mods.values()), mods
PY

# Without its resources the program stops at once with one message naming where it looked.
mkdir -p "$tmp/bare/bin"
cp "$root/bin/tarvisk" "$tmp/bare/bin/tarvisk"
set +e
run "$tmp/bare/bin/tarvisk" >"$tmp/bare.out" 2>"$tmp/bare.err"
code=$?
set -e
[ "$code" -eq 1 ] || fail "without resources the exit status was $code"
grep -qF "looked in $tmp/bare/share/tarvisk" "$tmp/bare.err" || { cat "$tmp/bare.err" >&2; fail "the message does not name where it looked"; }
[ "$(wc -l <"$tmp/bare.err")" -eq 1 ] || { cat "$tmp/bare.err" >&2; fail "more than one line on the error stream"; }
echo "check_install: the installed program answers --version, --help and --self-test"
