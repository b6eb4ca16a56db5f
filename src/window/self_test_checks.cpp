#include "window/self_test_checks.h"

#include "analysis/detection_engine.h"
#include "analysis/footprint_engine.h"
#include "config.h"
#include "server/account_control.h"
#include "terrain/terrain_fetch.h"
#include "terrain/terrain_source.h"
#include "window/desk_shell.h"
#include "utils/self_test.h"
#include "views/sign_in_view.h"
#include "window/bridge.h"
#include "window/desk_shell_startup.h"

#include <cpl_conv.h>
#include <gdal.h>
#include <ogr_srs_api.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>
#include <QTemporaryDir>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPushButton>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <initializer_list>
#include <stdexcept>
#include <vector>

namespace self_test_checks {

namespace {

std::string g_program_path;
// _UYGULAMA: kept until the process ends; the self-test never runs its loop.
QApplication* g_uygulama = nullptr;

// A recording hook in place of the process-wide one, put back however the
// check ends.
class KancaKaydi {
public:
    explicit KancaKaydi(Json& yakalanan) : onceki_(desk_shell::hata_kancasi()) {
        desk_shell::hata_kancasini_koy(
            [&yakalanan](const std::string& type_name, const std::string& message, const std::string&) {
                yakalanan.push_back(type_name + ": " + message);
            });
    }
    ~KancaKaydi() { desk_shell::hata_kancasini_koy(onceki_); }
    KancaKaydi(const KancaKaydi&) = delete;
    KancaKaydi& operator=(const KancaKaydi&) = delete;

private:
    desk_shell::HataKancasi onceki_;
};

// The receiver: a plain class, its methods no slots.
struct _Alici {
    Json kayit = Json::array();
    void sifir() { kayit.push_back("sifir"); }
    void bir(const Json& a) { kayit.push_back(Json::array({"bir", a})); }
    void varsayilanli(const Json& a = Json(), const Json& b = "yok") {
        kayit.push_back(Json::array({"varsayilanli", a, b}));
    }
    void ic_hata(const Json&) { throw std::invalid_argument("govdeden gelen hata"); }
};

// Every receiver is reached through the slot edge, as the program's slots are:
// an error of its body goes to the hook and the emission goes on.
template <class F>
void kenarda(F&& f) {
    desk_shell::kenar("sinyal_uyumu", std::forward<F>(f));
}

}  // namespace

class _Verici : public QObject {
    Q_OBJECT
signals:
    void tek(bool value);
    void cift(int number, const QString& text);
};

QApplication* _qt_uygulamasi() {
    // The web-engine widgets are linked into the program: they are loaded
    // before any application object exists.
    if (auto* existing = QCoreApplication::instance()) {
        auto* app = qobject_cast<QApplication*>(existing);
        if (!app) throw std::runtime_error("süreçte bir pencere uygulaması olmayan uygulama nesnesi var");
        g_uygulama = app;
        return app;
    }
    QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    static std::string arg0 = g_program_path.empty() ? std::string("kirvo_tarvisk") : g_program_path;
    static int argc = 1;
    static char* argv[] = {arg0.data(), nullptr};
    g_uygulama = new QApplication(argc, argv);
    return g_uygulama;
}

Json _kopru_yuvalari(const QMetaObject& meta) {
    std::vector<std::string> out;
    for (int i = meta.methodOffset(); i < meta.methodCount(); ++i) {
        const QByteArray sig = meta.method(i).methodSignature();
        std::string text;
        for (char c : sig) {
            if (static_cast<unsigned char>(c) < 0x80) text += c;
            else text += "\xEF\xBF\xBD";
        }
        out.push_back(std::move(text));
    }
    // UTF-8 bytes sort in code point order.
    std::sort(out.begin(), out.end());
    return Json(out);
}

Json _kopru_yuvalari() { return _kopru_yuvalari(bridge::Bridge::staticMetaObject); }

Json _sinyal_uyumu() {
    _Verici verici;
    _Alici alici;
    Json lambda_kayit = Json::array();
    QObject::connect(&verici, &_Verici::tek, &verici, [&] { kenarda([&] { alici.sifir(); }); });
    QObject::connect(&verici, &_Verici::cift, &verici, [&](int a) { kenarda([&] { alici.bir(a); }); });
    QObject::connect(&verici, &_Verici::cift, &verici, [&] { kenarda([&] { alici.sifir(); }); });
    QObject::connect(&verici, &_Verici::tek, &verici, [&](bool a) { kenarda([&] { alici.varsayilanli(a); }); });
    QObject::connect(&verici, &_Verici::tek, &verici, [&] { kenarda([&] { lambda_kayit.push_back("l0"); }); });
    QObject::connect(&verici, &_Verici::cift, &verici,
                     [&](int x) { kenarda([&] { lambda_kayit.push_back(Json::array({"l1", x})); }); });

    Json yakalanan = Json::array();
    {
        KancaKaydi kanca(yakalanan);
        emit verici.tek(true);
        emit verici.cift(7, QStringLiteral("x"));
        // The one provoked error comes from a second emitter only.
        _Verici ikinci;
        QObject::connect(&ikinci, &_Verici::tek, &ikinci, [&](bool a) { kenarda([&] { alici.ic_hata(a); }); });
        emit ikinci.tek(false);
    }
    Json out = Json::object();
    out["alici"] = alici.kayit;
    out["lambda"] = lambda_kayit;
    out["yakalanan"] = yakalanan;
    return out;
}

Json _giris_dugmesi() {
    Json kayit = Json::array();
    Json yakalanan = Json::array();
    const auto onceki_kutu = sign_in_view::message_box();
    struct KutuGeri {
        sign_in_view::MessageBoxFn onceki;
        ~KutuGeri() { sign_in_view::set_message_box(onceki); }
    } kutu_geri{onceki_kutu};
    // _Kutu: warning, critical and information alike record [title, text].
    sign_in_view::set_message_box(
        [&kayit](sign_in_view::BoxKind, QWidget*, const QString& title, const QString& text) {
            kayit.push_back(Json::array({title.toStdString(), text.toStdString()}));
        });
    KancaKaydi kanca(yakalanan);
    auto* dialog = new sign_in_view::LoginDialog(nullptr);
    struct Sil {
        QObject* o;
        ~Sil() { o->deleteLater(); }
    } sil{dialog};
    if (!dialog->cmb_user || !dialog->edt_pass || !dialog->btn_login)
        throw std::runtime_error("giriş penceresinde kullanıcı, parola ya da giriş düğmesi yok");
    dialog->cmb_user->setEditText(QString());
    dialog->edt_pass->setText(QString());
    desk_shell::kenar("giris_dugmesi", [&] { dialog->btn_login->click(); });
    Json out = Json::object();
    out["uyarilar"] = kayit;
    out["yakalanan"] = yakalanan;
    return out;
}

Json _terrain_source() {
    Json out = Json::object();
    out["RASTER_AVAILABLE"] = terrain_source::raster_library_available();
    return out;
}

namespace {
std::string raster_crs(const QString& file) {
    GDALDatasetH ds = GDALOpenEx(file.toUtf8().constData(), GDAL_OF_RASTER | GDAL_OF_READONLY, nullptr, nullptr, nullptr);
    if (!ds) return "";
    std::string out;
    if (OGRSpatialReferenceH srs = GDALGetSpatialRef(ds)) {
        const char* name = OSRGetAuthorityName(srs, nullptr);
        const char* code = OSRGetAuthorityCode(srs, nullptr);
        if (name && code) {
            out = std::string(name) + ":" + code;
        } else {
            char* wkt = nullptr;
            if (OSRExportToWkt(srs, &wkt) == OGRERR_NONE && wkt) out = wkt;
            CPLFree(wkt);
        }
    }
    GDALClose(ds);
    return out;
}
}  // namespace

Json _yerel_dem_sinavi() {
    if (!terrain_source::raster_library_available()) throw std::runtime_error("raster kütüphanesi yüklenemedi");
    QTemporaryDir dir(QDir(QDir::tempPath()).filePath(QStringLiteral("kirvo_paket_dem_XXXXXX")));
    if (!dir.isValid()) throw std::runtime_error("geçici klasör açılamadı: " + dir.errorString().toStdString());
    dir.setAutoRemove(false);
    const QString folder = dir.path();
    const QString file = dir.filePath(QStringLiteral("dem.tif"));
    std::unique_ptr<terrain_source::TerrainSource> reader;
    // The folder goes on every path, a failed write or open included; one that
    // stays is named, the outcome unchanged.
    auto temizle = [&]() -> bool {
        if (reader) {
            try {
                reader->close();
            } catch (...) {
            }
        }
        QDir(folder).removeRecursively();
        return !QFileInfo::exists(folder);
    };
    Json out = Json::object();
    try {
        constexpr int N = 200;
        std::vector<float> cells(std::size_t(N) * N);
        for (int i = 0; i < N * N; ++i) cells[std::size_t(i)] = std::fmod(float(i), 997.0f) + 100.0f;
        {
            GDALDriverH drv = GDALGetDriverByName("GTiff");
            if (!drv) throw std::runtime_error("GTiff sürücüsü yok");
            GDALDatasetH ds = GDALCreate(drv, file.toUtf8().constData(), N, N, 1, GDT_Float32, nullptr);
            if (!ds) throw std::runtime_error("dem.tif yazılamadı: " + std::string(CPLGetLastErrorMsg()));
            double gt[6] = {32.0, 0.001, 0.0, 40.0, 0.0, -0.001};
            GDALSetGeoTransform(ds, gt);
            OGRSpatialReferenceH srs = OSRNewSpatialReference(nullptr);
            OSRImportFromEPSG(srs, 4326);
            GDALSetSpatialRef(ds, srs);
            OSRDestroySpatialReference(srs);
            const CPLErr err = GDALRasterIO(GDALGetRasterBand(ds, 1), GF_Write, 0, 0, N, N, cells.data(), N, N,
                                            GDT_Float32, 0, 0);
            GDALClose(ds);
            if (err != CE_None) throw std::runtime_error("dem.tif yazılamadı: " + std::string(CPLGetLastErrorMsg()));
        }
        if (_yerel_dem_araya_gir) _yerel_dem_araya_gir(file.toStdString());
        reader = std::make_unique<terrain_source::TerrainSource>(file.toStdString());
        Json okunan = Json::array(), beklenen = Json::array(), crs;
        const int probes[4][2] = {{10, 20}, {150, 3}, {199, 199}, {0, 0}};
        Json points = Json::array();
        for (const auto& p : probes)
            points.push_back(Json{{"lat", 40.0 - (p[0] + 0.5) * 0.001}, {"lon", 32.0 + (p[1] + 0.5) * 0.001}});
        for (double h : reader->get_heights_batch(points)) okunan.push_back(h);
        for (const auto& p : probes) beklenen.push_back(double(cells[std::size_t(p[0]) * N + std::size_t(p[1])]));
        // The reader's system as the file declares it; none when the reader holds no raster.
        if (reader->is_loaded()) crs = raster_crs(file);
        out["yuklendi"] = true;
        out["crs"] = crs;
        out["okunan"] = okunan;
        out["beklenen"] = beklenen;
        out["ayni"] = okunan == beklenen;
    } catch (const std::exception& e) {
        if (!temizle()) throw std::runtime_error(std::string(e.what()) + " (geçici klasör kaldırılamadı: " +
                                                 folder.toStdString() + ")");
        throw;
    }
    if (!temizle()) out["kalan_klasor"] = folder.toStdString();
    return out;
}

std::function<void(const std::string&)> _yerel_dem_araya_gir;

// ---------------------------------------------------------------- server terrain

namespace {

// A required input member that is absent: the section fails naming it.
class KeyError : public std::out_of_range {
public:
    explicit KeyError(const std::string& key) : std::out_of_range("'" + key + "'") {}
};

const Json& uye(const Json& obj, const std::string& key) {
    if (!obj.is_object() || !obj.contains(key)) throw KeyError(key);
    return obj.at(key);
}

double saniye(std::chrono::steady_clock::time_point since) {
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return std::round(s * 1000.0) / 1000.0;
}

double koordinat(const Json& v, const std::string& where) {
    if (!v.is_number()) throw std::invalid_argument(where + " bir sayı değil: " + json_text::compact(v));
    const double d = v.get<double>();
    if (!std::isfinite(d)) throw std::invalid_argument(where + " sonlu değil");
    return d;
}

}  // namespace

std::pair<Json, std::shared_ptr<void>> _sunucu_dem_sinavi(const Json& girdi) {
    const Json& url = uye(girdi, "dem_url");
    const Json& pin = uye(girdi, "pin");
    if (!url.is_string() || !pin.is_string()) throw std::invalid_argument("dem_url ve pin metin olmalı");
    const auto t0 = std::chrono::steady_clock::now();
    std::shared_ptr<terrain_fetch::TerrainFetchReader> reader =
        terrain_fetch::terrain_fetch_okuyucu(url.get<std::string>(), pin.get<std::string>());
    const bool yuklendi = reader && reader->is_loaded();
    Json out = Json::object();
    out["yuklendi"] = yuklendi;
    out["acilis_sn"] = saniye(t0);
    if (!yuklendi) return {out, nullptr};
    Json noktalar = girdi.contains("noktalar") ? girdi.at("noktalar") : Json::array();
    if (!noktalar.is_array()) throw std::invalid_argument("noktalar bir liste olmalı");
    Json points = Json::array();
    for (std::size_t i = 0; i < noktalar.size(); ++i) {
        const Json& n = noktalar[i];
        const std::string where = "noktalar[" + std::to_string(i) + "]";
        if (!n.is_array() || n.size() != 2)
            throw std::invalid_argument(where + ": 2 değer bekleniyordu, " +
                                        (n.is_array() ? std::to_string(n.size()) + " geldi" : std::string("liste değil")));
        points.push_back(Json{{"lat", koordinat(n[0], where + "[0]")}, {"lon", koordinat(n[1], where + "[1]")}});
    }
    Json yukseklikler = Json::array();
    for (double h : reader->get_heights_batch(points)) yukseklikler.push_back(h);
    out["yukseklikler"] = yukseklikler;
    terrain_source::set_terrain_source(reader);
    return {out, reader};
}

// ---------------------------------------------------------------- analysis engines

namespace {

// Both engines read these when they are built; they stay for the process.
void ayarlari_yaz(const Json& girdi) {
    const Json& url = uye(girdi, "dem_url");
    config::set("DEM_PATH", url);
    config::set("USE_LOCAL_DEM", true);
}

// The engines would stop deep inside on a record without a position; say which key.
void konum_iste(const Json& rec, const std::string& where, std::initializer_list<const char*> keys) {
    if (!rec.is_object()) throw std::invalid_argument(where + " bir nesne olmalı");
    for (const char* k : keys)
        if (!rec.contains(k) || rec.at(k).is_null()) throw KeyError(where + "." + k);
}

}  // namespace

Json _kapsama_sinavi(const Json& girdi) {
    ayarlari_yaz(girdi);
    const Json& k = uye(girdi, "kapsama");
    const Json& radar = uye(k, "radar");
    const Json& irtifalar = uye(k, "irtifalar_m");
    konum_iste(radar, "radar", {"lat", "lon"});
    footprint_engine::Options o;
    o.num_azimuths = k.contains("azimut") ? k.at("azimut") : Json(36);
    o.profile_step_m = k.contains("adim_m") ? k.at("adim_m") : Json(600.0);
    o.weather_data = k.contains("hava") ? k.at("hava") : Json();
    footprint_engine::FootprintEngine engine(radar, irtifalar, o);
    Json kutu = Json::object();
    QObject::connect(&engine, &footprint_engine::FootprintEngine::finished, &engine,
                     [&](const Json& r) { kutu["sonuc"] = r; }, Qt::DirectConnection);
    QObject::connect(&engine, &footprint_engine::FootprintEngine::error, &engine,
                     [&](const QString& t) { kutu["hata"] = t.toStdString(); }, Qt::DirectConnection);
    // _cesiuma_dustu: no page answers here, so a page request ends the run.
    QObject::connect(&engine, &footprint_engine::FootprintEngine::requestTerrain, &engine,
                     [&](const QString&) {
                         kutu["cesiuma_dustu"] = true;
                         engine.is_running = false;
                     },
                     Qt::DirectConnection);
    const auto t0 = std::chrono::steady_clock::now();
    engine.run();
    Json out = Json::object();
    out["sure_sn"] = saniye(t0);
    out["hata"] = kutu.value("hata", Json());
    out["cesiuma_dustu"] = kutu.value("cesiuma_dustu", false);
    Json ground, coverage;
    if (kutu.contains("sonuc") && kutu["sonuc"].is_object()) {
        const Json& r = kutu["sonuc"];
        if (r.contains("weather") && r["weather"].is_object()) ground = r["weather"].value("radar_ground_m", Json());
        coverage = r.value("coverage", Json());
    }
    out["radar_ground_m"] = ground;
    out["coverage"] = coverage;
    return out;
}

Json _tespit_sinavi(const Json& girdi) {
    ayarlari_yaz(girdi);
    const Json& t = uye(girdi, "tespit");
    const Json& radar = uye(t, "radar");
    const Json& rota = uye(t, "rota");
    const Json& rcs = uye(t, "rcs");
    konum_iste(radar, "radar", {"lat", "lon"});
    if (!rota.is_array()) throw std::invalid_argument("rota bir liste olmalı, " + std::string(rota.type_name()) + " geldi");
    Json path = Json::array();
    for (std::size_t i = 0; i < rota.size(); ++i) {
        konum_iste(rota[i], "rota[" + std::to_string(i) + "]", {"lat", "lon", "alt"});
        path.push_back(rota[i]);
    }
    if (!rcs.is_object()) throw std::invalid_argument("rcs bir nesne olmalı");
    detection_engine::Options o;
    o.route_name = "Paket Sinavi";
    o.weather_data = t.contains("hava") ? t.at("hava") : Json();
    detection_engine::DetectionEngine engine(Json::array({radar}), path, rcs, o);
    const bool taklit = engine.terrain_query_replaced();
    Json kutu = Json{{"cesium_istegi", 0}};
    QObject::connect(&engine, &detection_engine::DetectionEngine::finished, &engine,
                     [&](const Json& r) { kutu["sonuc"] = r; }, Qt::DirectConnection);
    QObject::connect(&engine, &detection_engine::DetectionEngine::error, &engine,
                     [&](const QString& s) { kutu["hata"] = s.toStdString(); }, Qt::DirectConnection);
    // _cesiuma_dustu: counted and answered with no heights at the wait's first
    // turn, so the run goes on.
    QObject::connect(&engine, &detection_engine::DetectionEngine::requestTerrain, &engine,
                     [&](const QString& request) {
                         kutu["cesium_istegi"] = kutu["cesium_istegi"].get<long long>() + 1;
                         QString id;
                         try {
                             id = QString::fromStdString(json_text::loads(request.toStdString()).value("request_id", ""));
                         } catch (...) {
                         }
                         QTimer::singleShot(0, &engine, [&engine, id] { engine.on_terrain_heights_result(id, Json::array()); });
                     },
                     Qt::DirectConnection);
    const auto t0 = std::chrono::steady_clock::now();
    engine.run();
    Json out = Json::object();
    out["sure_sn"] = saniye(t0);
    out["hizli_yol_taklit_sanildi"] = taklit;
    out["cesium_istegi"] = kutu["cesium_istegi"];
    out["hata"] = kutu.value("hata", Json());
    out["sonuc"] = kutu.contains("sonuc") ? self_test::_json_uyumlu(kutu["sonuc"]) : Json();
    return out;
}

void kur(const std::string& program_path) {
    g_program_path = program_path;
    self_test::Kontroller k;
    k.qt = [] { return Json(_qt_uygulamasi() != nullptr); };
    k.terrain_source = [] { return _terrain_source(); };
    k.kopru_yuvalari = [] { return _kopru_yuvalari(); };
    k.sinyal_uyumu = [] { return _sinyal_uyumu(); };
    k.giris_dugmesi = [] { return _giris_dugmesi(); };
    k.yerel_dem = [] { return _yerel_dem_sinavi(); };
    k.sunucu_dem = [](const Json& girdi) -> std::pair<Json, std::shared_ptr<void>> {
        auto [sonuc, okuyucu] = _sunucu_dem_sinavi(girdi);
        return {std::move(sonuc), std::move(okuyucu)};
    };
    k.kapsama = [](const Json& girdi) { return _kapsama_sinavi(girdi); };
    k.tespit = [](const Json& girdi) { return _tespit_sinavi(girdi); };
    k.ana_pencere = [](const std::vector<std::string>& argv) { return ana_pencere_sinavi(argv); };
    self_test::kontrolleri_kur(std::move(k));
}

}  // namespace self_test_checks

#include "self_test_checks.moc"
