#include "utils/parcel_format.h"

#include "utils/group_model.h"
#include "utils/name_rule.h"
#include "utils/teshis.h"
#include "utils/values.h"

#include <QByteArrayView>
#include <QStringDecoder>

#include <algorithm>
#include <cctype>
#include <cmath>

namespace parcel_format {

namespace {

const std::string& metin(const Json& v) { return v.get_ref<const std::string&>(); }

bool dolu_metin(const Json& v) { return v.is_string() && !metin(v).empty(); }

bool bos_olmayan_ad(const Json& v) { return v.is_string() && !values::strip(metin(v)).empty(); }

// A name as the label prints it: a text as it is, anything else in its literal form.
std::string yazili(const Json& v) { return v.is_string() ? metin(v) : values::literal(v); }

std::string kayit_etiketi(std::string_view etiket, std::size_t sira, const Json& kayit) {
    std::string s(etiket);
    s += " #" + std::to_string(sira);
    if (kayit.is_object()) {
        const Json& ad = values::member(kayit, "name");
        if (values::truthy(ad)) s += " \"" + yazili(ad) + "\"";
    }
    return s;
}

// A bound as a user writes it: 2000, 0.1, -500.
std::string sinir_metni(double d) {
    if (d == std::trunc(d) && std::fabs(d) < 1e15) return std::to_string(static_cast<long long>(d));
    return json_text::repr(d);
}

std::string tirnakli(std::string_view s) { return "\"" + std::string(s) + "\""; }

bool hex_kimlik(const Json& v) {
    if (!v.is_string()) return false;
    const std::string& s = metin(v);
    if (s.size() < 8 || s.size() > 64) return false;
    for (char c : s)
        if (!std::isxdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

// A relative path below the data folder, "/" as separator, that cannot climb out of it.
bool guvenli_yol(const Json& v) {
    if (!v.is_string()) return false;
    const std::string& p = metin(v);
    if (!p.empty() && p.front() == '/') return false;
    if (p.find('\\') != std::string::npos || p.find("..") != std::string::npos) return false;
    if (p.size() >= 2 && std::isalpha(static_cast<unsigned char>(p[0])) && p[1] == ':') return false;
    return true;
}

// An attachment a package may not bring: a pending local file, a path that
// leaves the data folder, or a server identifier the bridge would never open.
bool guvensiz_ek(const Json& ek) {
    if (!ek.is_object()) return false;
    if (ek.contains("source")) return true;
    if (ek.contains("path") && !guvenli_yol(ek["path"])) return true;
    if (ek.contains("server_id") && !hex_kimlik(ek["server_id"])) return true;
    return false;
}

std::size_t ekleri_suz(Json& yer) {
    auto it = yer.find("files");
    if (it == yer.end() || !it->is_array()) return 0;
    Json kalan = Json::array();
    std::size_t atilan = 0;
    for (auto& ek : *it) {
        if (guvensiz_ek(ek)) ++atilan;
        else kalan.push_back(std::move(ek));
    }
    *it = std::move(kalan);
    return atilan;
}

bool desteklenen_surum(const Json& surum) {
    if (surum.is_boolean() || !surum.is_number()) return false;
    const double d = surum.get<double>();
    for (int s : DESTEKLENEN_SURUMLER)
        if (d == double(s)) return true;
    return false;
}

// Strict UTF-8 (no overlong forms, surrogates or cut sequences), decoded in
// pieces so that a 64 MB file never needs a 128 MB copy. A piece ends before a
// byte that is no continuation byte, so no valid sequence is ever cut.
bool gecerli_utf8(std::string_view s) {
    constexpr std::size_t PARCA = 1 << 20;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t j = std::min(s.size(), i + PARCA);
        while (j < s.size() && j > i && (static_cast<unsigned char>(s[j]) & 0xC0) == 0x80) --j;
        if (j == i) j = std::min(s.size(), i + PARCA);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        (void)QString(utf8(QByteArrayView(s.data() + i, qsizetype(j - i))));
        if (utf8.hasError()) return false;
        i = j;
    }
    return true;
}

}  // namespace

Json paket_metnini_coz(std::string_view bayt) {
    if (!gecerli_utf8(bayt)) throw OkumaHatasi("Dosya geçerli UTF-8 değil");
    json_text::ParseOptions secenek;
    secenek.allow_bom = true;
    secenek.allow_nan = true;
    try {
        return json_text::loads(bayt, secenek);
    } catch (const json_text::JsonError& e) {
        throw OkumaHatasi(std::string("Geçersiz JSON: ") + e.what());
    }
}

std::optional<double> _sayi(const Json& deger) {
    if (deger.is_boolean() || !deger.is_number()) return std::nullopt;
    const double d = deger.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    return d;
}

std::optional<KuralIhlali> deger_kurali(std::string_view liste, const Json& kayit) {
    auto ihlal = [](std::string alan, std::string mesaj, std::optional<field_limits::Limit> sinir = std::nullopt) {
        return KuralIhlali{std::move(alan), std::move(mesaj), sinir};
    };
    if (!kayit.is_object()) return ihlal("", "kayıt sözlük değil");
    auto alan = [&kayit](const char* ad) -> const Json& { return values::member(kayit, ad); };
    if (!bos_olmayan_ad(alan("name"))) return ihlal("name", "ad (name) yok");
    const auto lat = _sayi(alan("lat"));
    if (!lat || *lat < -90.0 || *lat > 90.0) return ihlal("lat", "enlem geçersiz", field_limits::LATITUDE_DEG);
    const auto lon = _sayi(alan("lon"));
    if (!lon || *lon < -180.0 || *lon > 180.0) return ihlal("lon", "boylam geçersiz", field_limits::LONGITUDE_DEG);
    if (kayit.contains("alt") && !_sayi(alan("alt"))) return ihlal("alt", "yükseklik (alt) sayı değil");
    if (liste == "radars") {
        const auto menzil = _sayi(alan("range"));
        if (!menzil || *menzil <= 0.0)
            return ihlal("range", "radar menzili (range) geçersiz", field_limits::RADAR_RANGE_KM);
    } else if (liste == "defense_systems") {
        for (const char* ad : {"max_range_km", "min_alt_m", "max_alt_m", "hit_probability", "reaction_time_s"})
            if (!_sayi(alan(ad))) return ihlal(ad, std::string(ad) + " sayı değil");
        if (*_sayi(alan("max_range_km")) <= 0.0)
            return ihlal("max_range_km", "HSS menzili (max_range_km) geçersiz", field_limits::DEFENSE_RANGE_KM);
        const double p = *_sayi(alan("hit_probability"));
        if (p < 0.0 || p > 1.0) return ihlal("hit_probability", "vuruş olasılığı 0-1 dışında");
        if (*_sayi(alan("min_alt_m")) > *_sayi(alan("max_alt_m")))
            return ihlal("min_alt_m", "asgari irtifa azami irtifadan büyük");
    } else if (liste == "places") {
        if (!dolu_metin(alan("id"))) return ihlal("id", "yer kimliği (id) yok");
        if (!dolu_metin(alan("category"))) return ihlal("category", "kategori yok");
    }
    for (const field_limits::RecordField& f : field_limits::RECORD_FIELDS) {
        if (liste != f.list || !kayit.contains(f.key)) continue;
        const auto d = _sayi(alan(f.key));
        if (!d) return ihlal(f.key, std::string(f.key) + " sayı değil");
        if (*d < f.limit.min || *d > f.limit.max) {
            KuralIhlali k = ihlal(f.key, std::string(f.key) + " " + sinir_metni(f.limit.min) + " ile " +
                                             sinir_metni(f.limit.max) + " arasında olmalı (" +
                                             values::literal(alan(f.key)) + ")");
            k.sinir = f.limit;
            return k;
        }
    }
    if (const auto f = name_rule::check(name_rule::Kind::record, metin(alan("name"))))
        return ihlal("name", name_rule::turkce("ad (name)", *f));
    // Every other name and identifier of the row, as the server holds them: a
    // row it would refuse is never imported or published.
    for (const Liste& l : LISTELER)
        if (l.liste == liste)
            if (const auto f = name_rule::record_fault(l.varlik_turu, kayit))
                return ihlal(f->own ? "name" : f->field, *name_rule::record_refusal(l.varlik_turu, kayit));
    return std::nullopt;
}

std::optional<std::string> _kayit_hatasi(std::string_view liste, const Json& kayit) {
    if (auto k = deger_kurali(liste, kayit)) return std::move(k->mesaj);
    const Json& ref = values::member(kayit, "parcel_format");
    if (!ref.is_object() || !dolu_metin(values::member(ref, "anahtar"))) return "parcel_format.anahtar yok";
    return std::nullopt;
}

DogrulamaSonucu paketi_dogrula(const Json& paket, const MetinKumesi* gecerli_kategoriler) {
    if (!paket.is_object()) throw BicimHatasi("Dosya bir parcel format değil (JSON nesnesi bekleniyordu).");
    const Json& tur = values::member(paket, "tur");
    if (!tur.is_string() || metin(tur) != PAKET_TURU)
        throw BicimHatasi("Dosya bir KIRVO parcel format değil (\"tur\" alanı yok ya da farklı).");
    const Json& surum = values::member(paket, "surum");
    if (!desteklenen_surum(surum)) throw BicimHatasi("Desteklenmeyen paket sürümü: " + values::literal(surum));
    const Json& ad = values::member(paket, "paket");
    if (!bos_olmayan_ad(ad)) throw BicimHatasi("Paket adı (\"paket\") yok.");
    const std::string& paket_adi = metin(ad);
    // Every record of the package carries it (parcel_format.paket) and its group is named after it.
    if (const auto f = name_rule::identifier_fault(paket_adi))
        throw BicimHatasi(name_rule::turkce("Paket adı (\"paket\")", *f) + ".");
    // Before any row is kept: a group name the rule refuses refuses the package.
    try {
        (void)paket_grubu(paket_adi, values::member(paket, "grup"));
    } catch (const BicimHatasi& e) {
        throw BicimHatasi(std::string(e.what()) + " Paketten hiçbir kayıt eklenmedi.");
    }

    std::vector<std::string> uyarilar;
    Json varsayilan = paket.contains("varsayilan_teshis") ? paket["varsayilan_teshis"] : Json("");
    if (values::truthy(varsayilan) && !teshis::gecerli_mi(varsayilan)) {
        uyarilar.push_back("Paketin varsayılan teşhisi geçersiz (" + values::literal(varsayilan) +
                           ") — Otomatik kullanılacak.");
        varsayilan = "";
    }

    Json sonuc = Json::object();
    for (const Liste& satir : LISTELER) {
        const std::string liste(satir.liste);
        const Json& girdiler = values::member(paket, liste);
        Json kabul = Json::array();
        if (!girdiler.is_null()) {
            if (!girdiler.is_array()) throw BicimHatasi(tirnakli(liste) + " bir liste değil.");
            if (girdiler.size() > AZAMI_KAYIT)
                throw BicimHatasi(tirnakli(liste) + " çok büyük (" + std::to_string(girdiler.size()) + " > " +
                                  std::to_string(AZAMI_KAYIT) + " kayıt).");
            MetinKumesi gorulen;
            std::size_t sira = 0;
            for (const Json& kayit : girdiler) {
                ++sira;
                if (auto hata = _kayit_hatasi(liste, kayit)) {
                    uyarilar.push_back(kayit_etiketi(satir.etiket, sira, kayit) + " atlandı: " + *hata + ".");
                    continue;
                }
                const std::string& anahtar = metin(kayit.at("parcel_format").at("anahtar"));
                if (gorulen.count(anahtar)) {
                    uyarilar.push_back(kayit_etiketi(satir.etiket, sira, kayit) + " atlandı: anahtar tekrarı (" +
                                       anahtar + ").");
                    continue;
                }
                if (liste == "places" && gecerli_kategoriler &&
                    !gecerli_kategoriler->count(metin(kayit.at("category")))) {
                    uyarilar.push_back(kayit_etiketi(satir.etiket, sira, kayit) + " atlandı: uygulamada " +
                                       tirnakli(metin(kayit.at("category"))) + " kategorisi yok.");
                    continue;
                }
                gorulen.insert(anahtar);
                Json kopya = kayit;
                kopya.erase("_meta");
                kopya["parcel_format"]["paket"] = paket_adi;
                Json kod = kopya.contains("teshis") ? kopya["teshis"] : varsayilan;
                if (values::truthy(kod) && !teshis::gecerli_mi(kod)) {
                    uyarilar.push_back(kayit_etiketi(satir.etiket, sira, kayit) + ": teşhis kodu geçersiz (" +
                                       values::literal(kod) + ") — Otomatik bırakıldı.");
                    kod = "";
                }
                if (values::truthy(kod)) kopya["teshis"] = std::move(kod);
                else kopya.erase("teshis");
                if (liste == "places") {
                    if (const std::size_t n = ekleri_suz(kopya))
                        uyarilar.push_back(kayit_etiketi(satir.etiket, sira, kayit) + ": " + std::to_string(n) +
                                           " güvensiz dosya eki kaldırıldı.");
                }
                kabul.push_back(std::move(kopya));
            }
        }
        sonuc[liste] = std::move(kabul);
    }
    return {std::move(sonuc), std::move(uyarilar)};
}

std::string paket_grubu(const std::string& paket_adi, const Json& grup) {
    // Each of the package's radars and systems carries it to the server.
    const std::string ad = group_model::paket_grup_adi(paket_adi, Json{{paket_adi, grup}});
    if (const auto f = name_rule::check(name_rule::Kind::group, ad))
        throw BicimHatasi(name_rule::turkce("Paketin grup adı (\"grup\")", *f) + ": " + values::visible_controls(ad) + ".");
    return ad;
}

std::optional<PaketAnahtari> paket_anahtari(const Json& kayit) {
    if (!kayit.is_object()) return std::nullopt;
    const Json& ref = values::member(kayit, "parcel_format");
    if (!ref.is_object()) return std::nullopt;
    const Json& paket = values::member(ref, "paket");
    const Json& anahtar = values::member(ref, "anahtar");
    if (!dolu_metin(paket) || !dolu_metin(anahtar)) return std::nullopt;
    return PaketAnahtari{metin(paket), metin(anahtar)};
}

std::set<PaketAnahtari> mevcut_anahtarlar(const Json& kayitlar) {
    std::set<PaketAnahtari> anahtarlar;
    if (!kayitlar.is_array()) return anahtarlar;
    for (const Json& kayit : kayitlar)
        if (auto a = paket_anahtari(kayit)) anahtarlar.insert(std::move(*a));
    return anahtarlar;
}

Json& kalici_alanlari_tasi(Json& yeni, const Json& eski) {
    if (!yeni.is_object() || !eski.is_object()) return yeni;
    for (std::string_view alan : KALICI_ALANLAR) {
        const std::string key(alan);
        // A value copy: the two records never share a group path or a package reference.
        if (eski.contains(key) && !yeni.contains(key)) yeni[key] = eski.at(key);
    }
    return yeni;
}

std::size_t baglantilari_suz(Json& yerler, const MetinKumesi& bilinen_kimlikler) {
    if (!yerler.is_array()) return 0;
    std::size_t atilan = 0;
    for (Json& yer : yerler) {
        if (!yer.is_object()) continue;
        auto it = yer.find("links");
        if (it == yer.end() || !it->is_array()) {
            yer["links"] = Json::array();
            continue;
        }
        Json kalan = Json::array();
        for (Json& bag : *it) {
            const Json& hedef = values::member(bag, "target_id");
            if (bag.is_object() && hedef.is_string() && bilinen_kimlikler.count(metin(hedef)))
                kalan.push_back(std::move(bag));
            else
                ++atilan;
        }
        *it = std::move(kalan);
    }
    return atilan;
}

}  // namespace parcel_format
