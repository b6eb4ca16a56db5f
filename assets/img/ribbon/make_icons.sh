#!/usr/bin/env bash
# Draws the ribbon's own simple icons (a coloured tile with a short label) with
# ImageMagick. Run from this folder; the PNGs are committed, so a build needs
# nothing of this.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")"
icon() {  # file colour label
  convert -size 64x64 xc:none -fill "$2" -draw "roundrectangle 4,4 59,59 10,10" \
    -fill white -font DejaVu-Sans-Bold -pointsize "${4:-20}" -gravity center -annotate +0+0 "$3" "$1.png"
}
blue='#1e6fb8' green='#2e8b57' orange='#d9822b' red='#c0392b' grey='#5d6d7e' purple='#7d3c98' teal='#17808c'
icon Yeni "$blue" "NEW" 17; icon Sunucu_Ac "$blue" "OPN" 17; icon Sunucu_Kaydet "$blue" "SAV" 17
icon Paylas "$blue" "SHR" 17; icon Yerel_Ac "$teal" "LO" ; icon Yerel_Kaydet "$teal" "LS"
icon Bilgi "$grey" "i" 34; icon Cikis "$red" "X" 30; icon Sıfırla "$grey" "⌂" 34; icon Home "$grey" "H" 30
icon 3Dmap "$green" "3D" 24; icon 2Dmap "$green" "2D" 24
icon user1 "$orange" "U" 30; icon user2 "$orange" "UM" 22; icon user4 "$orange" "SW" 22
icon Radar "$blue" "RAD" 17; icon HSS "$blue" "AD" 24; icon Rota "$red" "RT" 24; icon Roket "$red" "LP" 24
icon Duzenle "$grey" "ED" 24; icon Sil "$red" "DEL" 17; icon Parcel_Format "$purple" "PKG" 17
icon Poligon "$teal" "PLY" 17; icon circal "$teal" "O" 30; icon squer "$teal" "□" 34
icon Goruntu_Istekleri "$purple" "IMG" 17; icon 3D "$green" "3DH" 17; icon Cizim_Iptal "$grey" "ESC" 17
icon Cizim_Temizle "$red" "CLR" 17
icon Tespit "$green" "DET" 17; icon B_Tespit "$green" "BDT" 17; icon Roket1 "$red" "BAL" 17
icon Kapsama "$green" "COV" 17; icon Katman "$teal" "LAY" 17; icon Canli_Ucus "$blue" "LIV" 17
icon Eurocontrol "$orange" "AST" 17; icon Zil "$orange" "ZA" 24; icon Temizle "$red" "CLR" 17
icon Analiz_Raporu "$purple" "RPT" 17; icon Export_E "$green" "XLS" 17; icon Export_F "$teal" "GIS" 17
icon Kontrol_Paneli "$orange" "CP" 24; icon Yeni_Ucus "$orange" "NF" 24; icon Ucus_Listesi "$orange" "FL" 24
icon Yogunluk "$orange" "DEN" 17; icon QNH "$blue" "QNH" 17; icon MSAW "$red" "MSW" 17
icon Arama "$grey" "SRC" 17; icon Asistan "$purple" "AI" 24; icon Varliklar "$blue" "AST" 17
icon Map_Layer "$teal" "MAP" 17; icon Performans "$grey" "PRF" 17; icon 'm&ft' "$grey" "m/ft" 15
icon APP6 "$blue" "APP6" 14; icon Secim "$grey" "SEL" 17; icon Full "$grey" "FS" 24
