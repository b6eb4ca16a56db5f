/*
 * Turns alert events into uniform JSON records and holds them in one list that a bell button and
 * an optional window both show. An event enters through ikaz_ekle: ikaz_kaydi checks and formats
 * it, the list is trimmed to the configured cap, and _ikaz_arayuzunu_tazele then brings the bell
 * and a visible window up to date. The window holds no list of its own; it reads the current one
 * and asks for clearing or fly-to through callbacks into the mixin, which must therefore outlive
 * it.
 */
#include "managers/alert_log_control.h"

#include "config.h"
#include "utils/guard.h"
#include "utils/logger.h"
#include "utils/values.h"
#include "views/alert_log_view.h"
#include "views/record_list.h"
#include "window/desk_shell.h"

#include <QBoxLayout>
#include <QChar>
#include <QTimer>
#include <QToolButton>

#include <cmath>

namespace {

logging::Logger& log() {
    static logging::Logger& l = logging::getLogger("managers.alert_log_control");
    return l;
}

const std::string AYRAC = " — ";  // blank, em dash, blank

// Unicode white space as the rest of the program reads it (the separators 0x1C-0x1F too).
bool bosluk(char32_t c) { return QChar::isSpace(c) || (c >= 0x1C && c <= 0x1F); }

std::string utf8(const std::u32string& s) {
    return QString::fromUcs4(s.data(), qsizetype(s.size())).toStdString();
}

// A linear search over a three-entry constant table. The returned view points into that table, so
// it stays valid for the whole run.
std::optional<std::string_view> ara(const std::array<alert_log::Etiket, 3>& tablo, std::string_view anahtar) {
    for (const auto& [k, v] : tablo)
        if (k == anahtar) return v;
    return std::nullopt;
}

// Whole feet, ties to the even neighbour; "?" for no value.
std::string tam_ft(const std::optional<double>& v) {
    if (!v) return "?";
    // Adding 0.0 turns negative zero into plain zero: -0.3 rounds to -0.0, which would otherwise
    // carry its minus sign into the text.
    return values::format_fixed(values::round_half_even(*v) + 0.0, 0);
}

}  // namespace

namespace alert_log {

std::optional<std::string_view> tur_etiketi(std::string_view tur) { return ara(TURLER, tur); }

std::string _metin(const Json& v, std::optional<std::size_t> azami) {
    if (v.is_null()) return {};
    const std::string ham = v.is_string() ? v.get<std::string>() : values::text_of(v);
    // Counting is done on code points, not bytes, so the limit never cuts a UTF-8 character in
    // half.
    const std::u32string kod = QString::fromStdString(ham).toStdU32String();
    std::u32string cikti;
    bool ara_bosluk = false;
    for (char32_t c : kod) {
        if (bosluk(c)) {
            // A blank is only remembered here and written when a visible character follows.
            // Leading blanks are dropped because nothing has been written yet, trailing ones
            // because nothing follows.
            ara_bosluk = !cikti.empty();
            continue;
        }
        if (azami && cikti.size() >= *azami) break;
        if (ara_bosluk) {
            cikti.push_back(U' ');
            ara_bosluk = false;
            // The blank uses up a place too, so the limit is tested again. With a limit of 3, "ab
            // cd" gives "ab " and stops before the "c".
            if (azami && cikti.size() >= *azami) break;
        }
        cikti.push_back(c);
    }
    return utf8(cikti);
}

std::optional<double> _sayi(const Json& v) { return values::to_finite(v); }

Json ikaz_kaydi(std::string_view tur, const Json& veri, const QDateTime& zaman) {
    if (!tur_etiketi(tur) || !veri.is_object()) return nullptr;
    auto alan = [&](const char* k) -> const Json& { return values::member(veri, k); };

    const std::string iz = _metin(alan("id"), 60);
    std::string cagri = _metin(alan("callsign"), 40);
    if (cagri.empty()) cagri = iz.empty() ? "?" : iz;

    std::optional<double> irtifa_m;
    // An altitude flagged as unknown is not read even when a number came with it; irtifa_ft then
    // stays null.
    if (!values::truthy(alan("irtifaBilinmiyor"))) irtifa_m = _sayi(alan("alt_m"));

    std::string ayrinti;
    if (tur == "acil") {
        // The meaning is that of the whole code; a longer code is shown cut, and says so.
        const std::string kod = _metin(alan("kod"), std::nullopt);
        // For "77001" the card text is "7700…", and the meaning is looked up with all five digits,
        // so it reads "acil kod" and not the meaning of 7700.
        const std::string gosterilen = _metin(Json(kod), 4);
        ayrinti = gosterilen + (gosterilen.size() < kod.size() ? "…" : "") + AYRAC +
                  std::string(ara(ACIL_ANLAM, kod).value_or("acil kod"));
    } else if (tur == "msaw") {
        ayrinti = tam_ft(_sayi(alan("agl_ft"))) + " ft AGL (arazi " + tam_ft(_sayi(alan("arazi_ft"))) + " ft)";
        if (values::truthy(alan("qnh_yok"))) ayrinti += AYRAC + "QNH yok";
    } else {
        // Whatever is neither "acil" nor "msaw" is handled as a zone alert. A type added to TURLER
        // needs its own branch above, or it lands here.
        std::string ad = _metin(alan("bolge"), 200);
        if (ad.empty()) ad = "Bölge";
        const std::string etiket = _metin(alan("etiket"), 200);
        ayrinti = etiket.empty() ? ad : ad + AYRAC + etiket;
    }

    Json irtifa_ft = nullptr;
    if (irtifa_m) {
        // Metres to whole feet: 3048 m divided by 0.3048 gives 10000.
        const double ft = values::round_half_even(*irtifa_m / FT) + 0.0;
        // Whole feet as a whole number; beyond the integer range the rounded double stays.
        if (std::fabs(ft) < 9.0e15)
            irtifa_ft = static_cast<long long>(ft);
        else
            irtifa_ft = ft;
    }
    auto sayi_ya_da_null = [](const std::optional<double>& d) { return d ? Json(*d) : Json(nullptr); };

    Json kayit = Json::object();
    kayit["zaman"] = (zaman.isValid() ? zaman : QDateTime::currentDateTime()).toString(Qt::ISODateWithMs).toStdString();
    kayit["tur"] = std::string(tur);
    kayit["iz"] = iz;
    kayit["cagri"] = cagri;
    kayit["ayrinti"] = ayrinti;
    kayit["irtifa_ft"] = irtifa_ft;
    kayit["lat"] = sayi_ya_da_null(_sayi(alan("lat")));
    kayit["lon"] = sayi_ya_da_null(_sayi(alan("lon")));
    return kayit;
}

long long gecmis_azami() {
    const auto v = config::get("IKAZ_GECMISI_AZAMI");
    if (!v) return IKAZ_GECMISI_AZAMI_VARSAYILAN;
    if (const auto n = config::clamped_whole(*v)) return *n;
    log().warning("IKAZ_GECMISI_AZAMI ayarı bir sayı değil (" + json_text::compact(*v) + "); " +
                  std::to_string(IKAZ_GECMISI_AZAMI_VARSAYILAN) + " kullanılıyor");
    return IKAZ_GECMISI_AZAMI_VARSAYILAN;
}

}  // namespace alert_log

// The cast holds only while this object is the mixin part of a MainWindow; on a standalone
// instance it would be undefined behaviour.
MainWindow& AlertLogControlMixin::win() { return static_cast<MainWindow&>(*this); }

Json& AlertLogControlMixin::_ikaz_listesi() {
    if (!ikaz_gecmisi || !ikaz_gecmisi->is_array()) ikaz_gecmisi = std::make_shared<Json>(Json::array());
    return *ikaz_gecmisi;
}

Json AlertLogControlMixin::ikaz_ekle(const QString& tur, const Json& veri) {
    const std::string t = tur.toStdString();
    Json kayit = alert_log::ikaz_kaydi(t, veri);
    if (kayit.is_null()) return nullptr;
    Json& liste = _ikaz_listesi();
    // The list gets a copy, so the record can still be logged and returned when the cap drops it
    // at once.
    liste.insert(liste.begin(), kayit);
    const long long azami = alert_log::gecmis_azami();
    // A cap of zero or less empties the list. Otherwise the oldest records go from the tail: with
    // a cap of 1000, the 1001st entry is erased.
    if (azami <= 0)
        liste = Json::array();
    else if (liste.size() > static_cast<unsigned long long>(azami))
        liste.erase(liste.begin() + static_cast<std::ptrdiff_t>(azami), liste.end());
    log().info("İkaz geçmişine eklendi: " + std::string(*alert_log::tur_etiketi(t)) + AYRAC +
               kayit["cagri"].get<std::string>() + " " + kayit["ayrinti"].get<std::string>());
    _ikaz_arayuzunu_tazele();
    return kayit;
}

void AlertLogControlMixin::ikaz_gecmisini_temizle() {
    ikaz_gecmisi = std::make_shared<Json>(Json::array());
    _ikaz_arayuzunu_tazele();
}

QToolButton* AlertLogControlMixin::ikaz_dugmesini_kur(QBoxLayout* yerlesim) {
    auto* dugme = new QToolButton();
    dugme->setObjectName(QStringLiteral("btnIkazGecmisi"));
    dugme->setFixedSize(22, 22);
    dugme->setIconSize(QSize(18, 18));
    dugme->setCursor(Qt::PointingHandCursor);
    // The button is the connection's context, so the connection ends with it, while the captured
    // mixin must live at least as long as the button.
    QObject::connect(dugme, &QToolButton::clicked, dugme, [this](bool) { ikaz_gecmisi_penceresini_ac(); });
    yerlesim->addWidget(dugme);
    btn_ikaz_gecmisi = dugme;
    _ikaz_dugmesini_guncelle();
    return dugme;
}

void AlertLogControlMixin::_ikaz_dugmesini_guncelle() {
    if (!btn_ikaz_gecmisi) return;
    const std::size_t n = _ikaz_listesi().size();
    namespace av = alert_log_view;
    btn_ikaz_gecmisi->setIcon(av::can_ikonu(n > 0 ? av::RENK_VAR : av::RENK_YOK));
    btn_ikaz_gecmisi->setProperty("ikaz_var", n > 0);
    btn_ikaz_gecmisi->setToolTip(
        n > 0 ? QStringLiteral("İkaz Geçmişi: bu oturumda %1 ikaz — listelemek için tıklayın").arg(qulonglong(n))
              : QStringLiteral("İkaz Geçmişi: bu oturumda ikaz yok"));
}

void AlertLogControlMixin::_ikaz_arayuzunu_tazele() {
    // Display errors stop here, so a failing icon or window cannot keep ikaz_ekle from returning
    // its stored record.
    try {
        _ikaz_dugmesini_guncelle();
        // A burst of alerts refills an open window once, on the next turn of the
        // event loop; a hidden window is refilled when it is next opened.
        if (_ikaz_penceresi && _ikaz_penceresi->isVisible() && !_ikaz_tazeleme_sirada) {
            _ikaz_tazeleme_sirada = true;
            QTimer::singleShot(0, _ikaz_penceresi.data(), [this] {
                _ikaz_tazeleme_sirada = false;
                try {
                    if (_ikaz_penceresi) _ikaz_penceresi->yenile();
                } catch (...) {
                    log().warning("İkaz geçmişi arayüzü tazelenemedi: " + guard::current_what());
                }
            });
        }
    } catch (...) {
        log().warning("İkaz geçmişi arayüzü tazelenemedi: " + guard::current_what());
    }
}

IkazGecmisiPenceresi* AlertLogControlMixin::ikaz_gecmisi_penceresini_ac() {
    try {
        if (!_ikaz_penceresi) {
            alert_log_view::IkazSahibi sahip;
            // The window asks for the list each time instead of keeping a pointer, because
            // clearing replaces the object behind it. Before first use the pointer is null.
            sahip.liste = [this]() -> const Json* { return ikaz_gecmisi.get(); };
            sahip.ikaza_git = [this](const Json& kayit) { ikaza_git(kayit); };
            sahip.ikaz_gecmisini_temizle = [this] { ikaz_gecmisini_temizle(); };
            _ikaz_penceresi = new IkazGecmisiPenceresi(&win(), std::move(sahip));
        }
        return record_list::yenile_ve_one_getir(_ikaz_penceresi.data());
    } catch (...) {
        log().error("İkaz geçmişi penceresi açılamadı: " + guard::current_what());
        return nullptr;
    }
}

bool AlertLogControlMixin::ikaza_git(const Json& kayit) {
    if (!win().is_cesium_ready || !kayit.is_object()) return false;
    const std::string iz = values::text_of(values::member(kayit, "iz"));
    return win().page().fly_to_alert(iz, alert_log::_sayi(values::member(kayit, "lat")),
                                     alert_log::_sayi(values::member(kayit, "lon")));
}
