#include "window/self_test_checks.h"

#include "terrain/terrain_source.h"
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
#include <QTemporaryDir>
#include <QComboBox>
#include <QLineEdit>
#include <QMetaMethod>
#include <QMetaObject>
#include <QPushButton>

#include <algorithm>
#include <cmath>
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
    const QString file = dir.filePath(QStringLiteral("dem.tif"));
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
    Json okunan = Json::array(), beklenen = Json::array(), crs;
    terrain_source::TerrainSource reader(file.toStdString());
    struct Temizle {
        terrain_source::TerrainSource& r;
        QString file, folder;
        ~Temizle() {
            try {
                r.close();
            } catch (...) {
            }
            if (QFile::remove(file)) QDir().rmdir(folder);
        }
    } temizle{reader, file, dir.path()};
    const int probes[4][2] = {{10, 20}, {150, 3}, {199, 199}, {0, 0}};
    Json points = Json::array();
    for (const auto& p : probes)
        points.push_back(Json{{"lat", 40.0 - (p[0] + 0.5) * 0.001}, {"lon", 32.0 + (p[1] + 0.5) * 0.001}});
    for (double h : reader.get_heights_batch(points)) okunan.push_back(h);
    for (const auto& p : probes) beklenen.push_back(double(cells[std::size_t(p[0]) * N + std::size_t(p[1])]));
    // The reader's system as the file declares it; none when the reader holds no raster.
    if (reader.is_loaded()) crs = raster_crs(file);
    Json out = Json::object();
    out["yuklendi"] = true;
    out["crs"] = crs;
    out["okunan"] = okunan;
    out["beklenen"] = beklenen;
    out["ayni"] = okunan == beklenen;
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
    // The server terrain, analysis and main-window checks are not in this build:
    // their sections fail saying so, never pass.
    self_test::kontrolleri_kur(std::move(k));
}

}  // namespace self_test_checks

#include "self_test_checks.moc"
