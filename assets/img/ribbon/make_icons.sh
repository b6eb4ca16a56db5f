#!/usr/bin/env bash
# Copies the ribbon's icons from Tabler Icons (MIT, LICENSE-tabler-icons.txt
# beside them) and gives each its colour. Run from this folder with npm at hand;
# the SVGs are committed, so a build needs nothing of this.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
version=3.57.0
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT
(cd "$tmp" && npm pack --silent "@tabler/icons@$version" >/dev/null && tar xzf tabler-icons-*.tgz)
src="$tmp/package/icons/outline"
cp "$tmp/package/LICENSE" LICENSE-tabler-icons.txt
icon() {  # file tabler-name colour
  [ -f "$src/$2.svg" ] || { echo "make_icons: no icon $2" >&2; exit 1; }
  sed -e "s/currentColor/$3/" -e '/^  class=/d' "$src/$2.svg" >"$1.svg"
}
blue='#1e88e5' green='#43a047' orange='#fb8c00' red='#e53935' grey='#78909c' purple='#8e24aa' teal='#00897b'
icon Yeni file-plus "$blue"; icon Sunucu_Ac cloud-download "$blue"; icon Sunucu_Kaydet cloud-upload "$blue"
icon Paylas share "$blue"; icon Yerel_Ac folder-open "$teal"; icon Yerel_Kaydet device-floppy "$teal"
icon Bilgi info-circle "$grey"; icon Cikis logout "$red"; icon Sıfırla home "$grey"; icon Home home "$grey"
icon 3Dmap cube "$green"; icon 2Dmap map "$green"
icon user1 user "$orange"; icon user2 users "$orange"; icon user4 switch-horizontal "$orange"
icon Radar radar "$blue"; icon HSS shield "$blue"; icon Rota route "$red"; icon Roket rocket "$red"
icon Duzenle pencil "$grey"; icon Sil trash "$red"; icon Parcel_Format package-import "$purple"
icon Poligon polygon "$teal"; icon circal circle "$teal"; icon squer square "$teal"
icon Goruntu_Istekleri photo-search "$purple"; icon 3D cube-plus "$green"; icon Cizim_Iptal pencil-cancel "$grey"
icon Cizim_Temizle eraser "$red"
icon Tespit scan-eye "$green"; icon B_Tespit target-arrow "$green"; icon Roket1 arrow-curve-right "$red"
icon Kapsama radar-2 "$green"; icon Katman eye "$teal"; icon Canli_Ucus plane "$blue"
icon Eurocontrol antenna "$orange"; icon Zil bell "$orange"; icon Temizle clear-all "$red"
icon Analiz_Raporu report-analytics "$purple"; icon Export_E file-spreadsheet "$green"; icon Export_F world-download "$teal"
icon Kontrol_Paneli adjustments "$orange"; icon Yeni_Ucus plane-departure "$orange"; icon Ucus_Listesi list-details "$orange"
icon Yogunluk flame "$orange"; icon QNH gauge "$blue"; icon MSAW alert-triangle "$red"
icon Arama search "$grey"; icon Asistan message-chatbot "$purple"; icon Varliklar layout-list "$blue"
icon Map_Layer stack-2 "$teal"; icon Performans activity "$grey"; icon 'm&ft' ruler-measure "$grey"
icon APP6 military-rank "$blue"; icon Secim pointer "$grey"; icon Full arrows-maximize "$grey"
