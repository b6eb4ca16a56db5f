#include "utils/group_model.h"

#include "config.h"
#include "utils/helpers.h"
#include "utils/logger.h"

#include <QChar>
#include <QString>

#include <algorithm>
#include <climits>
#include <mutex>
#include <string_view>

namespace group_model {

namespace {

// A limit setting as a whole number; a value that is not one gives the default
// and one warning per bad value (the limits are read on every name cleaned).
int tam_ayar(const char* anahtar, int varsayilan) {
    const auto v = config::get(anahtar);
    if (!v) return varsayilan;
    if (const auto n = config::clamped_whole(*v, 0, INT_MAX)) return static_cast<int>(*n);
    static std::mutex m;
    static std::map<std::string, std::string> uyarilan;
    const std::string metin = v->dump();
    bool uyar = false;
    {
        std::lock_guard lk(m);
        std::string& son = uyarilan[anahtar];
        if (son != metin) {
            son = metin;
            uyar = true;
        }
    }
    if (uyar)
        applog::logger().warning("[GROUP_MODEL] " + std::string(anahtar) + " bir tam sayı değil (" + metin +
                                 "), " + std::to_string(varsayilan) + " kullanılıyor");
    return varsayilan;
}

// A path as its raw elements, each cleaned; empty names dropped; cut to the depth.
template <class It>
AssetGroupPath temizle_adlar(It first, It last) {
    const std::size_t derinlik = static_cast<std::size_t>(_azami_derinlik());
    const std::size_t uzunluk = static_cast<std::size_t>(_azami_uzunluk());
    std::vector<std::string> out;
    for (It it = first; it != last && out.size() < derinlik; ++it) {
        std::string ad;
        if constexpr (std::is_same_v<std::decay_t<decltype(*it)>, std::string>) {
            ad = _ad_kirp(*it, uzunluk);
        } else {
            if (it->is_string()) ad = _ad_kirp(it->template get_ref<const std::string&>(), uzunluk);
        }
        if (!ad.empty()) out.push_back(std::move(ad));
    }
    return AssetGroupPath(std::move(out));
}

const Okuyucu& varsayilan_okuyucu(const Okuyucu& oku) {
    static const Okuyucu d = [](const Json& k) { return grup_yolu(k); };
    return oku ? oku : d;
}

const Yazici& varsayilan_yazici(const Yazici& yaz) {
    static const Yazici d = [](Json& k, const AssetGroupPath& y) { return grup_ata(k, y); };
    return yaz ? yaz : d;
}

std::string bicimle(const char* fmt, int n) {
    std::string s(fmt);
    const auto at = s.find("%d");
    if (at != std::string::npos) s.replace(at, 2, std::to_string(n));
    return s;
}

AssetGroupPath ardina(const AssetGroupPath& bas, const AssetGroupPath& yol, std::size_t atla) {
    std::vector<std::string> out(bas.begin(), bas.end());
    for (std::size_t i = atla; i < yol.size(); ++i) out.push_back(yol[i]);
    return AssetGroupPath(std::move(out));
}

}  // namespace

// ---- AssetGroupPath ----

AssetGroupPath AssetGroupPath::onek(std::size_t n) const {
    n = std::min(n, _adlar.size());
    return AssetGroupPath(std::vector<std::string>(_adlar.begin(), _adlar.begin() + static_cast<std::ptrdiff_t>(n)));
}

AssetGroupPath AssetGroupPath::eklenmis(const std::string& ad) const {
    std::vector<std::string> v = _adlar;
    v.push_back(ad);
    return AssetGroupPath(std::move(v));
}

Json AssetGroupPath::json() const {
    Json a = Json::array();
    for (const std::string& n : _adlar) a.push_back(n);
    return a;
}

// ---- limits ----

int _azami_uzunluk() { return tam_ayar("GROUP_MODEL_AD_UZUNLUGU", 60); }
int _azami_derinlik() { return tam_ayar("GROUP_MODEL_DERINLIGI", 6); }
int _azami_atama() { return tam_ayar("VARLIK_DUZENI_AZAMI_ATAMA", 800); }

// ---- paths ----

AssetGroupPath yolu_temizle(const Json& yol) {
    if (yol.is_string()) return temizle_adlar(&yol, &yol + 1);
    if (!yol.is_array()) return {};
    return temizle_adlar(yol.begin(), yol.end());
}

AssetGroupPath yolu_temizle(const AssetGroupPath& yol) { return temizle_adlar(yol.begin(), yol.end()); }

AssetGroupPath grup_yolu(const Json& kayit) {
    if (!kayit.is_object()) return {};
    const auto it = kayit.find(GRUP_ALANI);
    return it == kayit.end() ? AssetGroupPath() : yolu_temizle(*it);
}

bool grup_ata(Json& kayit, const Json& yol) { return grup_ata(kayit, yolu_temizle(yol)); }

bool grup_ata(Json& kayit, const AssetGroupPath& yol) {
    if (!kayit.is_object()) return false;
    const AssetGroupPath temiz = yolu_temizle(yol);
    const auto it = kayit.find(GRUP_ALANI);
    if (temiz.empty()) {
        if (it == kayit.end()) return false;
        kayit.erase(it);
        return true;
    }
    const Json liste = temiz.json();
    if (it != kayit.end() && *it == liste) return false;
    kayit[GRUP_ALANI] = liste;
    return true;
}

bool alt_yol_mu(const AssetGroupPath& yol, const AssetGroupPath& ust) {
    if (yol.size() < ust.size()) return false;
    return std::equal(ust.begin(), ust.end(), yol.begin());
}

AssetGroupPath yolu_tasi(const AssetGroupPath& yol, const AssetGroupPath& kaynak, const AssetGroupPath& yeni) {
    if (!alt_yol_mu(yol, kaynak)) return yol;
    return ardina(yeni, yol, kaynak.size());
}

std::string yol_metni(const AssetGroupPath& yol, const std::string& bos) {
    if (yol.empty()) return bos;
    std::string s;
    for (std::size_t i = 0; i < yol.size(); ++i) {
        if (i) s += YOL_AYRACI;
        s += yol[i];
    }
    return s;
}

std::strong_ordering operator<=>(const SiraParcasi& a, const SiraParcasi& b) {
    if (a.tur != b.tur) return a.tur <=> b.tur;
    // Digit runs by value: the longer run (no leading zeros) is the larger number.
    if (a.sayi.size() != b.sayi.size()) return a.sayi.size() <=> b.sayi.size();
    if (const int c = a.sayi.compare(b.sayi); c != 0) return c <=> 0;
    // UTF-8 byte order is code-point order.
    const int c = a.metin.compare(b.metin);
    return c <=> 0;
}

SiraAnahtari siralama_anahtari(const Json& ad) {
    if (ad.is_string()) return siralama_anahtari(std::string_view(ad.get_ref<const std::string&>()));
    return siralama_anahtari(std::string_view(helpers::normalize_tr(ad)));
}

SiraAnahtari siralama_anahtari(std::string_view ad) {
    const std::string f = helpers::normalize_tr(ad);
    SiraAnahtari key;
    std::size_t i = 0;
    while (i < f.size()) {
        std::size_t j = i;
        const bool rakam = f[i] >= '0' && f[i] <= '9';
        while (j < f.size() && ((f[j] >= '0' && f[j] <= '9') == rakam)) ++j;
        SiraParcasi p;
        if (rakam) {
            std::size_t k = i;
            while (k < j && f[k] == '0') ++k;
            p.tur = 0;
            p.sayi.assign(f, k, j - k);
        } else {
            p.metin.assign(f, i, j - i);
        }
        key.push_back(std::move(p));
        i = j;
    }
    return key;
}

std::vector<SiraAnahtari> yol_siralama_anahtari(const AssetGroupPath& yol) {
    std::vector<SiraAnahtari> k;
    k.reserve(yol.size());
    for (const std::string& n : yol) k.push_back(siralama_anahtari(n));
    return k;
}

std::string kayit_kimligi(const Json& kayit) {
    if (!kayit.is_object()) return {};
    const auto m = kayit.find("_meta");
    if (m == kayit.end() || !m->is_object()) return {};
    const auto c = m->find("client_id");
    if (c == m->end() || !c->is_string()) return {};
    return c->get<std::string>();
}

// ---- KullaniciDuzeni ----

AssetGroupPath KullaniciDuzeni::yol(const std::string& kategori, const Json& kayit) const {
    const std::string id = kayit_kimligi(kayit);
    if (!id.empty()) {
        if (const auto d = _dizin.find(kategori); d != _dizin.end()) {
            if (const auto i = d->second.find(id); i != d->second.end()) return _atama.at(kategori)[i->second].second;
        }
    }
    return grup_yolu(kayit);
}

bool KullaniciDuzeni::ata(const std::string& kategori, const Json& kayit, const Json& yol) {
    return _ata_temiz(kategori, kayit, yolu_temizle(yol));
}

bool KullaniciDuzeni::ata(const std::string& kategori, const Json& kayit, const AssetGroupPath& yol) {
    return _ata_temiz(kategori, kayit, yolu_temizle(yol));
}

bool KullaniciDuzeni::_ata_temiz(const std::string& kategori, const Json& kayit, const AssetGroupPath& temiz) {
    const std::string id = kayit_kimligi(kayit);
    if (id.empty()) return false;
    const AssetGroupPath once = yol(kategori, kayit);
    Atamalar& liste = _atama[kategori];
    auto& dizin = _dizin[kategori];
    std::size_t& olu = _olu[kategori];
    // The old place is only marked (an empty id) and the list compacted now and
    // then, so moving thousands of records stays linear.
    if (const auto i = dizin.find(id); i != dizin.end()) {
        liste[i->second].first.clear();
        liste[i->second].second = AssetGroupPath();
        dizin.erase(i);
        ++olu;
    }
    if (temiz != grup_yolu(kayit)) {
        liste.emplace_back(id, temiz);
        dizin[id] = liste.size() - 1;
    }
    if (olu > 64 && olu * 2 > liste.size()) _sikistir(kategori);
    return once != temiz;
}

void KullaniciDuzeni::_sikistir(const std::string& kategori) {
    auto o = _olu.find(kategori);
    if (o == _olu.end() || o->second == 0) return;
    Atamalar& liste = _atama[kategori];
    std::erase_if(liste, [](const auto& e) { return e.first.empty(); });
    o->second = 0;
    _dizini_kur(kategori);
}

void KullaniciDuzeni::_dizini_kur(const std::string& kategori) {
    auto& dizin = _dizin[kategori];
    dizin.clear();
    const Atamalar& liste = _atama[kategori];
    for (std::size_t i = 0; i < liste.size(); ++i) dizin[liste[i].first] = i;
}

KullaniciDuzeni::Atamalar KullaniciDuzeni::atamalar(const std::string& kategori) const {
    Atamalar out;
    const auto k = _atama.find(kategori);
    if (k == _atama.end()) return out;
    for (const auto& e : k->second)
        if (!e.first.empty()) out.push_back(e);
    return out;
}

bool KullaniciDuzeni::bos_mu() const {
    return std::all_of(_atama.begin(), _atama.end(), [this](const auto& k) {
        const auto o = _olu.find(k.first);
        return k.second.size() == (o == _olu.end() ? 0 : o->second);
    });
}

Json KullaniciDuzeni::sozluk(const std::string& kategori, const std::set<std::string>& mevcut_kimlikler) {
    Json out = Json::object();
    const auto k = _atama.find(kategori);
    if (k == _atama.end()) return out;
    _sikistir(kategori);
    const std::size_t n = static_cast<std::size_t>(_azami_atama());
    Atamalar& liste = k->second;
    if (liste.size() > n) {
        Atamalar secilen;
        for (const auto& e : liste)
            if (mevcut_kimlikler.count(e.first)) secilen.push_back(e);
        if (secilen.empty()) secilen = liste;
        if (secilen.size() > n) secilen.erase(secilen.begin(), secilen.end() - static_cast<std::ptrdiff_t>(n));
        liste = std::move(secilen);
        _dizini_kur(kategori);
    }
    // The ids are unique: appended without a key search.
    auto& nesne = out.get_ref<Json::object_t&>();
    nesne.reserve(liste.size());
    for (const auto& [id, yol] : liste) nesne.emplace_back(id, yol.json());
    return out;
}

KullaniciDuzeni KullaniciDuzeni::sozlukten(const Json& veri) {
    KullaniciDuzeni d;
    if (!veri.is_object()) return d;
    const std::size_t n = static_cast<std::size_t>(_azami_atama());
    for (auto it = veri.begin(); it != veri.end(); ++it) {
        if (!it->is_object()) continue;
        const auto a = it->find("atama");
        if (a == it->end() || !a->is_object()) continue;
        const std::size_t atla = a->size() > n ? a->size() - n : 0;
        Atamalar liste;
        std::size_t i = 0;
        for (auto e = a->begin(); e != a->end(); ++e, ++i) {
            if (i < atla) continue;
            if (e.key().empty() || !e->is_array()) continue;
            liste.emplace_back(e.key(), yolu_temizle(*e));
        }
        if (!liste.empty()) {
            d._atama[it.key()] = std::move(liste);
            d._dizini_kur(it.key());
        }
    }
    return d;
}

// ---- group operations ----

YolKumesi yol_kumesi_coz(const Json& ham) {
    YolKumesi out;
    if (!ham.is_array()) return out;
    for (const Json& e : ham) {
        if (!e.is_array()) continue;
        AssetGroupPath y = yolu_temizle(e);
        if (!y.empty()) out.insert(std::move(y));
    }
    return out;
}

YolKumesi tum_gruplar(const Json& kayitlar, const std::vector<AssetGroupPath>& bos_gruplar, const Okuyucu& oku) {
    const Okuyucu& okuyucu = varsayilan_okuyucu(oku);
    YolKumesi out;
    auto ekle = [&](const AssetGroupPath& y) {
        // Deepest first: a path already known has its ancestors in the set too.
        for (std::size_t n = y.size(); n >= 1; --n)
            if (!out.insert(y.onek(n)).second) break;
    };
    if (kayitlar.is_array())
        for (const Json& k : kayitlar) ekle(okuyucu(k));
    for (const AssetGroupPath& y : bos_gruplar) ekle(y);
    return out;
}

std::vector<int> gruba_tasi(Json& kayitlar, const std::vector<int>& indeksler, const AssetGroupPath& hedef,
                            const Yazici& yaz) {
    const Yazici& yazici = varsayilan_yazici(yaz);
    const AssetGroupPath temiz = yolu_temizle(hedef);
    std::vector<int> sira(indeksler);
    std::sort(sira.begin(), sira.end());
    sira.erase(std::unique(sira.begin(), sira.end()), sira.end());
    std::vector<int> out;
    if (!kayitlar.is_array()) return out;
    for (int i : sira) {
        if (i < 0 || static_cast<std::size_t>(i) >= kayitlar.size()) continue;
        if (yazici(kayitlar[static_cast<std::size_t>(i)], temiz)) out.push_back(i);
    }
    return out;
}

std::vector<int> _yollari_esle(Json& kayitlar, const AssetGroupPath& kaynak, const AssetGroupPath& yeni,
                               const Okuyucu& oku, const Yazici& yaz) {
    std::vector<int> out;
    if (!kayitlar.is_array()) return out;
    for (std::size_t i = 0; i < kayitlar.size(); ++i) {
        Json& k = kayitlar[i];
        const AssetGroupPath y = oku(k);
        if (!alt_yol_mu(y, kaynak)) continue;
        if (yaz(k, yolu_tasi(y, kaynak, yeni))) out.push_back(static_cast<int>(i));
    }
    return out;
}

std::pair<std::vector<int>, AssetGroupPath> grubu_tasi(Json& kayitlar, const AssetGroupPath& kaynak_ham,
                                                       const AssetGroupPath& hedef_ust_ham, const Okuyucu& oku,
                                                       const Yazici& yaz) {
    const AssetGroupPath kaynak = yolu_temizle(kaynak_ham);
    const AssetGroupPath hedef_ust = yolu_temizle(hedef_ust_ham);
    if (kaynak.empty()) throw GrupHatasi("Taşınacak grup belirtilmedi.");
    if (alt_yol_mu(hedef_ust, kaynak)) throw GrupHatasi("Bir grup kendi içine taşınamaz.");
    const int derinlik = _azami_derinlik();
    const char* const DERIN = "Grup en fazla %d düzey iç içe olabilir.";
    if (static_cast<long long>(hedef_ust.size()) + 1 > derinlik) throw GrupHatasi(bicimle(DERIN, derinlik));
    const AssetGroupPath yeni = hedef_ust.eklenmis(kaynak.back());
    if (yeni == kaynak) return {{}, yeni};
    const Okuyucu& okuyucu = varsayilan_okuyucu(oku);
    // The sub-groups go along: refuse before any write when one would end up too
    // deep, rather than let the writer's cut drop its lower names.
    if (kayitlar.is_array()) {
        for (const Json& k : kayitlar) {
            const AssetGroupPath y = okuyucu(k);
            if (alt_yol_mu(y, kaynak) && static_cast<long long>(yeni.size() + y.size() - kaynak.size()) > derinlik)
                throw GrupHatasi(bicimle(DERIN, derinlik));
        }
    }
    return {_yollari_esle(kayitlar, kaynak, yeni, okuyucu, varsayilan_yazici(yaz)), yeni};
}

std::pair<std::vector<int>, AssetGroupPath> grubu_yeniden_adlandir(Json& kayitlar, const AssetGroupPath& yol_ham,
                                                                   const Json& yeni_ad_ham, const Okuyucu& oku,
                                                                   const Yazici& yaz) {
    const AssetGroupPath yol = yolu_temizle(yol_ham);
    const std::string yeni_ad = ad_temizle(yeni_ad_ham);
    if (yol.empty()) throw GrupHatasi("Yeniden adlandırılacak grup belirtilmedi.");
    if (yeni_ad.empty()) throw GrupHatasi("Grup adı boş olamaz.");
    const AssetGroupPath yeni = yol.ust().eklenmis(yeni_ad);
    if (yeni == yol) return {{}, yeni};
    return {_yollari_esle(kayitlar, yol, yeni, varsayilan_okuyucu(oku), varsayilan_yazici(yaz)), yeni};
}

std::vector<int> grubu_kaldir(Json& kayitlar, const AssetGroupPath& yol_ham, const Okuyucu& oku, const Yazici& yaz) {
    const Okuyucu& okuyucu = varsayilan_okuyucu(oku);
    const Yazici& yazici = varsayilan_yazici(yaz);
    const AssetGroupPath yol = yolu_temizle(yol_ham);
    std::vector<int> out;
    if (yol.empty() || !kayitlar.is_array()) return out;
    const AssetGroupPath ust = yol.ust();
    for (std::size_t i = 0; i < kayitlar.size(); ++i) {
        Json& k = kayitlar[i];
        const AssetGroupPath y = okuyucu(k);
        if (!alt_yol_mu(y, yol)) continue;
        if (yazici(k, ardina(ust, y, yol.size()))) out.push_back(static_cast<int>(i));
    }
    return out;
}

YolKumesi yollari_esle(const YolKumesi& yollar, const AssetGroupPath& kaynak, const AssetGroupPath& yeni) {
    YolKumesi out;
    for (const AssetGroupPath& y : yollar) out.insert(yolu_tasi(y, kaynak, yeni));
    return out;
}

YolKumesi yollardan_kaldir(const YolKumesi& yollar, const AssetGroupPath& yol) {
    YolKumesi out;
    const AssetGroupPath ust = yol.ust();
    for (const AssetGroupPath& y : yollar) {
        if (y == yol) continue;
        out.insert(alt_yol_mu(y, yol) ? ardina(ust, y, yol.size()) : y);
    }
    return out;
}

std::string paket_kimligi(const Json& kayit) {
    if (!kayit.is_object()) return {};
    const auto p = kayit.find("parcel_format");
    if (p == kayit.end() || !p->is_object()) return {};
    const auto k = p->find("paket");
    if (k == p->end() || !k->is_string()) return {};
    return k->get<std::string>();
}

std::vector<int> paketlere_gore_grupla(Json& kayitlar, const Json& adlar, const Okuyucu& oku, const Yazici& yaz) {
    const Okuyucu& okuyucu = varsayilan_okuyucu(oku);
    const Yazici& yazici = varsayilan_yazici(yaz);
    std::vector<int> out;
    if (!kayitlar.is_array()) return out;
    for (std::size_t i = 0; i < kayitlar.size(); ++i) {
        Json& k = kayitlar[i];
        const std::string paket = paket_kimligi(k);
        if (paket.empty() || !okuyucu(k).empty()) continue;
        if (yazici(k, AssetGroupPath{paket_grup_adi(paket, adlar)})) out.push_back(static_cast<int>(i));
    }
    return out;
}

bool gruplanmamis_paket_kaydi_var(const Json& kayitlar, const Okuyucu& oku) {
    if (!kayitlar.is_array()) return false;
    const Okuyucu& okuyucu = varsayilan_okuyucu(oku);
    return std::any_of(kayitlar.begin(), kayitlar.end(),
                       [&](const Json& k) { return !paket_kimligi(k).empty() && okuyucu(k).empty(); });
}

}  // namespace group_model
