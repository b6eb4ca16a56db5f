/*
 * Runs a sequence of named checks and gathers their outcomes in one JSON report. A Kosucu calls
 * each check and turns whatever it throws into a failed entry, so one broken section does not stop
 * the next. calistir_ prepares the display, paths and input, feeds the sections in order, writes
 * the report and derives status 0 or 1 from the section map; calistir turns an exception that
 * escapes it into status 2. The checks themselves come from a process-wide table that has to be
 * installed before the run, because an empty slot fails its section.
 */
#include "utils/self_test.h"

#include "utils/helpers.h"

#include <QDir>
#include <QFile>
#include <QtGlobal>

#include <cxxabi.h>
#include <dlfcn.h>
#include <link.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

#ifndef TARVISK_BUILD_ID
// Used when the build sets no id of its own; ortam_surumu in the report then ends in " / dev".
#define TARVISK_BUILD_ID "dev"
#endif
// Libraries whose soname carries their ABI number: the check finds the one
// this process loaded by this stem.
#define TK_SONAME_GDAL "libgdal.so"
#define TK_SONAME_PROJ "libproj.so"
#define TK_SONAME_XLSX "libxlsxwriter.so"

namespace self_test {

namespace {

// A check this build does not hold: its section fails saying so, never passes.
class BuSurumdeYok : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The run could not be made (input, report path): exit status 2, no report.
class CalistirilamadI : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::mutex g_kontrol_mutex;
// The table is built at first use, so a call made while other globals are still being constructed
// finds a finished object.
Kontroller& kontrol_ref() {
    static Kontroller k;
    return k;
}

// Turns an empty slot into a BuSurumdeYok. It is called inside the lambda handed to kos, so the
// throw lands in that section's entry and the later sections still run.
const Kontrol& gerekli(const Kontrol& k, const char* ad) {
    if (!k) throw BuSurumdeYok(std::string("bu sürümde yok: ") + ad);
    return k;
}

// Reduces a mangled type name to its last component: std::runtime_error becomes "runtime_error". A
// name that cannot be demangled goes through the same steps as it stands.
std::string demangle(const char* name) {
    int status = 0;
    char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
    std::string out = (status == 0 && d) ? d : name;
    // __cxa_demangle returns malloc'ed memory, so it is freed here, after the copy into out. On
    // failure the pointer is null, which free accepts.
    std::free(d);
    // The bare class name: no namespaces, no template arguments' scopes.
    const auto lt = out.find('<');
    // Searching backwards from the first '<' skips scopes inside template arguments: a::B<c::D>
    // gives B<c::D>. Without a '<', lt is npos and the whole name is searched.
    const auto pos = out.rfind("::", lt);
    return pos == std::string::npos ? out : out.substr(pos + 2);
}

// Lays the error out like a Python traceback. The two frame lines are fixed text, no stack is
// walked; only the section name and the error text vary.
std::string iz_metni(const std::string& ad, const std::exception_ptr& e) {
    return "Traceback (most recent call last):\n  calistir\n  kos(\"" + ad + "\")\n" + _hata_metni(e);
}

// Reads without text translation, so the parser sees the bytes as stored. Both a failed open and a
// read that breaks off throw, so partial content never reaches a parser.
std::string bytes_of_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        throw std::runtime_error(path.toStdString() + ": açılamadı (" + f.errorString().toStdString() + ")");
    const QByteArray data = f.readAll();
    // readAll hands back whatever it got, so the device's error state is what tells a broken read
    // from a complete one.
    if (f.error() != QFileDevice::NoError)
        throw std::runtime_error(path.toStdString() + ": okunamadı (" + f.errorString().toStdString() + ")");
    return data.toStdString();
}

// Shared by the input file and the manifest: neither may start with a byte order mark.
json_text::ParseOptions strict() {
    json_text::ParseOptions o;
    o.allow_bom = false;
    return o;
}

// The file a loaded shared object came from, through its link map.
std::string link_map_path(void* handle) {
    // The link map belongs to the loader. Its name is copied into the returned string, so the
    // result outlives the handle that the caller closes afterwards.
    link_map* lm = nullptr;
    if (dlinfo(handle, RTLD_DI_LINKMAP, &lm) == 0 && lm && lm->l_name) return lm->l_name;
    return "";
}

// The file of a loaded object whose name is `stem` or `stem` + "." + an ABI
// number ("libgdal.so" finds "libgdal.so.32").
std::string loaded_by_stem(const std::string& stem) {
    // dl_iterate_phdr takes a plain C callback, so the stem and the result travel through its void
    // pointer and the lambda captures nothing.
    struct Arama {
        const std::string* stem;
        std::string found;
    } a{&stem, {}};
    dl_iterate_phdr(
        [](dl_phdr_info* info, std::size_t, void* data) -> int {
            auto* a = static_cast<Arama*>(data);
            // Entries without a name, such as the main program on glibc, cannot match a stem.
            if (!info->dlpi_name || !*info->dlpi_name) return 0;
            const std::string path = info->dlpi_name;
            // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare name is taken
            // whole.
            const std::string base = path.substr(path.rfind('/') + 1);
            const std::string& s = *a->stem;
            // At least one character must follow the dot: for the stem libgdal.so, libgdal.so.32
            // matches, while "libgdal.so." and libgdal.sox do not.
            if (base == s || (base.size() > s.size() + 1 && base.compare(0, s.size(), s) == 0 && base[s.size()] == '.')) {
                a->found = path;
                // A non-zero return ends the iteration, so the first match in the loader's order
                // wins.
                return 1;
            }
            return 0;
        },
        &a);
    return a.found;
}

// dlerror hands out the pending message once and then clears it, so this is to be called once,
// straight after the loader call that failed.
std::string dl_error() {
    const char* e = dlerror();
    return e ? e : "bilinmeyen yükleme hatası";
}

}  // namespace

// Replaces the whole table: a slot left empty in the argument ends up empty even if an earlier
// call had filled it.
void kontrolleri_kur(Kontroller kontroller) {
    std::lock_guard lk(g_kontrol_mutex);
    kontrol_ref() = std::move(kontroller);
}

// The lock covers fetching the reference, not the reads made through it. The table is therefore to
// be installed before a run starts and left alone until it ends.
const Kontroller& kontroller() {
    std::lock_guard lk(g_kontrol_mutex);
    return kontrol_ref();
}

// ---------------------------------------------------------------- shared operations

std::optional<std::string> _arguman(const std::vector<std::string>& argv, std::string_view ad) {
    // The first match decides, and the next element is returned even if it looks like an option:
    // in {"p", "--cikti", "--girdi", "x"} the value of --cikti is "--girdi".
    for (std::size_t i = 0; i < argv.size(); ++i)
        if (argv[i] == ad) return i + 1 < argv.size() ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
    return std::nullopt;
}

// Rethrows the pointer to reach the dynamic type: typeid on the caught reference names the class
// that was thrown, not std::exception. A null pointer gives "UnknownError".
std::string _tur_adi(const std::exception_ptr& e) {
    if (!e) return "UnknownError";
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return demangle(typeid(ex).name());
    } catch (...) {
        // Types outside std::exception, such as a thrown int, are named through the exception
        // being handled, which is defined only while this handler is active.
        const std::type_info* ti = abi::__cxa_current_exception_type();
        return ti ? demangle(ti->name()) : "UnknownError";
    }
}

// A null pointer or a type outside std::exception leaves the message empty, so a thrown int reads
// "int: ".
std::string _hata_metni(const std::exception_ptr& e) {
    std::string message;
    if (e) {
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& ex) {
            message = ex.what();
        } catch (...) {
        }
    }
    return _tur_adi(e) + ": " + message;
}

Json _json_uyumlu(const Json& nesne) {
    json_text::Style s;
    s.ensure_ascii = false;
    return json_text::loads(json_text::dumps(nesne, s));
}

// Texts and containers are judged by emptiness alone, so "0" and [0] count as filled. So does a
// NaN, because it compares unequal to 0.0.
bool dolu(const Json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number_integer()) return v.get<long long>() != 0;
    if (v.is_number_unsigned()) return v.get<unsigned long long>() != 0;
    if (v.is_number_float()) return v.get<double>() != 0.0;
    if (v.is_string()) return !v.get_ref<const std::string&>().empty();
    if (v.is_array() || v.is_object()) return !v.empty();
    return true;
}

std::string rapor_metni(const Json& rapor) {
    json_text::Style s;
    s.indent = 1;
    s.ensure_ascii = false;
    s.allow_nan = true;
    std::string text = json_text::dumps(rapor, s);
#ifdef Q_OS_WIN
    // Each line end of the layout gets a CR in front. Line ends inside JSON strings are written as
    // escapes, so string values are not altered.
    std::string crlf;
    crlf.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    text.swap(crlf);
#endif
    return text;
}

// ---------------------------------------------------------------- the runner

void Kosucu::kos(const std::string& ad, const Kontrol& is_) {
    Json entry = Json::object();
    try {
        // The result is held apart until the check has returned, so tamam becomes true only for a
        // check that came back normally.
        Json sonuc = is_();
        entry["tamam"] = true;
        entry["sonuc"] = std::move(sonuc);
    } catch (...) {
        const auto e = std::current_exception();
        // Starts again from an empty entry: a throw after tamam was set would otherwise leave
        // parts of a success in a failed one.
        entry = Json::object();
        entry["tamam"] = false;
        // Building the texts can itself throw, for instance when memory runs out. The fixed texts
        // then keep the entry complete and the run going.
        try {
            entry["hata"] = _hata_metni(e);
            entry["iz"] = iz_metni(ad, e);
        } catch (...) {
            entry["hata"] = "UnknownError: ";
            entry["iz"] = "";
        }
    }
    bolumler_[ad] = std::move(entry);
}

// Only an explicit true passes: a missing or non-boolean tamam counts as a failure. An empty map
// holds no failure and gives false.
bool Kosucu::basarisiz_var() const {
    for (const auto& [ad, entry] : bolumler_.items()) {
        (void)ad;
        const auto it = entry.find("tamam");
        if (it == entry.end() || !it->is_boolean() || !it->get<bool>()) return true;
    }
    return false;
}

namespace {

// Read and parse errors are left to propagate and end the run with status 2. Empty top levels such
// as null or [] are accepted and later count as no input.
Json girdiyi_oku(const std::string& path) {
    const std::string bytes = bytes_of_file(QString::fromStdString(path));
    Json girdi = json_text::loads(bytes, strict());
    // An input whose top level is neither empty nor an object is refused
    // before any section runs, so a script can tell it from a failed check.
    if (dolu(girdi) && !girdi.is_object()) throw CalistirilamadI(path + ": girdinin en üstü bir JSON nesnesi değil");
    return girdi;
}

// Qt aborts when it cannot reach the display its platform needs (a service, a
// login over su, a terminal without DISPLAY); the checks draw nothing.
void ekrani_sec() {
    if (!qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) return;
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (platform.isEmpty()) {
        // Qt reads this variable when the application object is created, so it has to be set
        // before a check builds one; calistir_ therefore calls this function first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return;
    }
    // Another platform chosen by the user is kept. One starting with xcb cannot start without a
    // display, and throwing here gives status 2 and a message instead of an abort inside Qt.
    if (platform.startsWith("xcb"))
        throw CalistirilamadI("ekran yok: QT_QPA_PLATFORM=" + platform.toStdString() +
                              " bir ekran ister ve DISPLAY tanımlı değil (QT_QPA_PLATFORM=offscreen ile çalıştırın)");
}

// The report is written only at step 12, so an exception from the display, the paths or the input
// leaves none behind, while failures inside a section are absorbed by kos.
int calistir_(const std::vector<std::string>& argv) {
    ekrani_sec();
    const Kontroller& k = kontroller();
    // 1. The main window check alone.
    for (const auto& a : argv)
        if (a == "--ana-pencere") {
            // Returns the check's status unchanged and before the report is begun. Other options
            // are not evaluated here; the check receives the whole argv.
            if (!k.ana_pencere) throw CalistirilamadI("ana pencere sınavı bu sürümde yok");
            return k.ana_pencere(argv);
        }
    // 2, 3. Report and input paths; an empty value counts as absent.
    std::string cikti = _arguman(argv, "--cikti").value_or("");
    if (cikti.empty()) cikti = QDir(QDir::tempPath()).filePath(QStringLiteral("kirvo_self_test.json")).toStdString();
    const std::string girdi_yolu = _arguman(argv, "--girdi").value_or("");

    // 4. The report's head.
    Json rapor = Json::object();
    const bool frozen = helpers::is_packaged();
    rapor["frozen"] = frozen;
    rapor["meipass"] = frozen ? Json(helpers::get_app_dir()) : Json();
    rapor["ortam_surumu"] = std::string(qVersion()) + " / " + TARVISK_BUILD_ID;
    // An empty map is placed now to fix the member's position ahead of bildirim; step 12 replaces
    // its value.
    rapor["bolumler"] = Json::object();

    // 5. The input file.
    Json girdi;
    // Without a path girdi stays null, which dolu reads as empty, so the server sections are left
    // out rather than failed.
    if (!girdi_yolu.empty()) girdi = girdiyi_oku(girdi_yolu);

    Kosucu r;
    // 6, 7.
    r.kos("qt", [&] { return gerekli(k.qt, "qt")(); });
    r.kos("ucuncu_parti", [] { return _ucuncu_parti(UCUNCU_PARTI()); });
    // 8. The manifest, and the program's modules it lists.
    const Json bildirim = _derleme_bildirimi();
    rapor["bildirim"] = bildirim;
    // An empty manifest leaves this section out of the report, so it cannot influence the exit
    // status.
    if (dolu(bildirim)) r.kos("uygulama_modulleri", [&] { return _uygulama_modulleri(bildirim); });
    // 9, 10.
    r.kos("terrain_source", [&] { return gerekli(k.terrain_source, "terrain_source")(); });
    r.kos("kopru_yuvalari", [&] { return gerekli(k.kopru_yuvalari, "kopru_yuvalari")(); });
    r.kos("sinyal_uyumu", [&] { return gerekli(k.sinyal_uyumu, "sinyal_uyumu")(); });
    r.kos("giris_dugmesi", [&] { return gerekli(k.giris_dugmesi, "giris_dugmesi")(); });
    r.kos("yerel_dem", [&] { return gerekli(k.yerel_dem, "yerel_dem")(); });

    // 11. Server terrain, then the analyses over the reader it kept.
    if (dolu(girdi) && dolu(girdi.value("dem_url", Json()))) {
        // Stays null when the server check throws or opens no reader; the two analyses are then
        // left out, not reported as failed. Declared outside the lambda so that the reader
        // outlives both of them.
        std::shared_ptr<void> okuyucu;
        // _sunucu: the check's first element is the section's result.
        auto _sunucu = [&]() -> Json {
            if (!k.sunucu_dem) throw BuSurumdeYok("bu sürümde yok: sunucu_dem");
            auto [sonuc, reader] = k.sunucu_dem(girdi);
            okuyucu = std::move(reader);
            return sonuc;
        };
        r.kos("sunucu_dem", _sunucu);
        if (dolu(girdi.value("kapsama", Json())) && okuyucu)
            r.kos("kapsama", [&]() -> Json {
                if (!k.kapsama) throw BuSurumdeYok("bu sürümde yok: kapsama");
                return k.kapsama(girdi);
            });
        if (dolu(girdi.value("tespit", Json())) && okuyucu)
            r.kos("tespit", [&]() -> Json {
                if (!k.tespit) throw BuSurumdeYok("bu sürümde yok: tespit");
                return k.tespit(girdi);
            });
    }

    // 12. The report; "bildirim" stays after "bolumler".
    rapor["bolumler"] = r.bolumler();
    // A failed write is rethrown as a run that could not be made: the status is 2 even if each
    // section passed.
    try {
        helpers::write_file_whole(QString::fromStdString(cikti), rapor_metni(rapor));
    } catch (const std::exception& e) {
        throw CalistirilamadI(std::string("rapor yazılamadı: ") + e.what());
    }
    // 13.
    return r.basarisiz_var() ? 1 : 0;
}

}  // namespace

// The last guard of the run. Formatting the message has its own try, so status 2 is returned even
// when the error text cannot be built.
int calistir(const std::vector<std::string>& argv) {
    try {
        return calistir_(argv);
    } catch (...) {
        // Could not run: one line, no report, and a status no check gives.
        try {
            std::fprintf(stderr, "%s\n", _hata_metni(std::current_exception()).c_str());
            std::fflush(stderr);
        } catch (...) {
        }
        return 2;
    }
}

// ---------------------------------------------------------------- libraries

const std::vector<Kutuphane>& UCUNCU_PARTI() {
    // What serves each kind in this build; an empty soname is code linked into
    // the program itself.
    static const std::vector<Kutuphane> liste = {
        {"tarvisk.values", "", ""},                                   // numeric arrays
        {"tarvisk.xlsx_reader", "", ""},                              // tables
        {"libproj", TK_SONAME_PROJ, "proj_create"},
        {"libgeos_c", "libgeos_c.so.1", "GEOSGeom_createPoint_r"},    // geometry types
        {"libgeos_c.islemler", "libgeos_c.so.1", "GEOSIntersection_r"},
        {"libgeos_c.gecerlilik", "libgeos_c.so.1", "GEOSisValid_r"},
        {"libgdal", TK_SONAME_GDAL, "GDALOpenEx"},
        {"libgdal.ornekleme", TK_SONAME_GDAL, "GDALRasterIO"},
        {"libgdal.vrt", TK_SONAME_GDAL, "GDALAutoCreateWarpedVRT"},
        {"libgdal.ogr", TK_SONAME_GDAL, "OGR_F_Create"},
        {"libgdal.warp", TK_SONAME_GDAL, "GDALCreateWarpOperation"},
        {"libgdal.afin", TK_SONAME_GDAL, "GDALInvGeoTransform"},
        {"libgdal.pencere", TK_SONAME_GDAL, "GDALRasterIOEx"},
        {"Qt6Charts", "libQt6Charts.so.6", ""},                        // plotting
        {"Qt6Charts.QChart", "libQt6Charts.so.6", "_ZN6QChart16staticMetaObjectE"},
        {"Qt6Charts.QChartView", "libQt6Charts.so.6", "_ZN10QChartView16staticMetaObjectE"},
        {"libxlsxwriter", TK_SONAME_XLSX, "workbook_new"},
        {"libxlsxwriter.format", TK_SONAME_XLSX, "format_set_bold"},
        {"tarvisk.sgp4", "", ""},
        {"tarvisk.asterix_codec", "", ""},
        {"Qt6WebEngineWidgets", "libQt6WebEngineWidgets.so.6", "_ZN14QWebEngineView16staticMetaObjectE"},
        {"Qt6WebChannel", "libQt6WebChannel.so.6", "_ZN11QWebChannel16staticMetaObjectE"},
        {"Qt6Multimedia", "libQt6Multimedia.so.6", "_ZN12QMediaPlayer16staticMetaObjectE"},
        {"Qt6MultimediaWidgets", "libQt6MultimediaWidgets.so.6", "_ZN12QVideoWidget16staticMetaObjectE"},
        {"Qt6PrintSupport", "libQt6PrintSupport.so.6", "_ZN19QPrintPreviewDialog16staticMetaObjectE"},
        {"tarvisk.http_client", "", ""},
        {"ca-certificates", "", CA_DOSYASI},                           // a file, not a library
        {"libxml2.html", "libxml2.so.2", "htmlReadMemory"},
        {"libsqlite3", "libsqlite3.so.0", "sqlite3_open_v2"},
    };
    return liste;
}

// The fields that are set decide the kind of row: neither means linked-in code and passes at once,
// a symbol alone is a file path, and a soname goes to the loader. Failures come back as text, so
// the rows after this one are still tried.
Json _ice_aktar(const Kutuphane& k) {
    try {
        if (k.soname.empty()) {
            if (k.sembol.empty()) return Json::array({true, ""});
            // A file the program reads as it is (the root certificates).
            std::error_code ec;
            // The error_code overload answers false for a path that cannot be examined, where the
            // other one would throw.
            if (std::filesystem::is_regular_file(k.sembol, ec)) return Json::array({true, k.sembol});
            return Json::array({false, "FileNotFoundError: " + k.sembol + ": dosya yok"});
        }
        // Drops a message still pending from earlier loader calls, so the text read below belongs
        // to this row.
        dlerror();
        // RTLD_NOLOAD only finds a copy already in the process, so the row reports the library the
        // program really uses. If neither the soname nor the stem search finds one, the library is
        // loaded now, with its symbols kept local.
        void* h = dlopen(k.soname.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        if (!h) {
            const std::string loaded = loaded_by_stem(k.soname);
            if (!loaded.empty()) h = dlopen(loaded.c_str(), RTLD_LAZY | RTLD_NOLOAD);
        }
        if (!h) h = dlopen(k.soname.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!h) return Json::array({false, "ImportError: " + dl_error()});
        std::string path;
        if (!k.sembol.empty()) {
            dlerror();
            void* sym = dlsym(h, k.sembol.c_str());
            if (!sym) {
                // Copied before dlclose, which is a loader call too and may replace the pending
                // message.
                const std::string err = dl_error();
                dlclose(h);
                return Json::array({false, "ImportError: " + err});
            }
            Dl_info info{};
            // Names the object that contains the symbol's address. That can be a dependency of the
            // opened library, because dlsym searches those as well.
            if (dladdr(sym, &info) && info.dli_fname) path = info.dli_fname;
        }
        // Serves rows without a symbol and symbols whose file is unknown. It needs the open
        // handle, so it comes before dlclose.
        if (path.empty()) path = link_map_path(h);
        // The reference is dropped; a library the program links stays loaded.
        dlclose(h);
        return Json::array({true, path});
    } catch (...) {
        return Json::array({false, _hata_metni(std::current_exception())});
    }
}

// Results are keyed by ad, so rows that share a soname need different names; with equal names the
// later outcome would replace the earlier.
Json _ucuncu_parti(const std::vector<Kutuphane>& liste) {
    Json out = Json::object();
    for (const auto& k : liste) out[k.ad] = _ice_aktar(k);
    return out;
}

// ---------------------------------------------------------------- the program's modules

namespace {
#include "yerlesik_moduller.inc"
}  // namespace

const std::vector<std::string>& yerlesik_moduller() {
    static const std::vector<std::string> liste(std::begin(YERLESIK_MODULLER), std::end(YERLESIK_MODULLER));
    return liste;
}

// Compares the name with the compiled-in list by exact match, case included; nothing is loaded.
Json _modul_yukle(const std::string& ad) {
    // Names come from a file: one that could be a path is refused, never looked up.
    if (ad.empty() || ad.find('/') != std::string::npos || ad.find('\\') != std::string::npos ||
        ad.find("..") != std::string::npos || ad.find('\0') != std::string::npos)
        return Json::array({false, "Geçersiz modül adı"});
    for (const auto& m : yerlesik_moduller())
        if (m == ad) return Json::array({true, ""});
    return Json::array({false, "ModuleNotFoundError: No module named '" + ad + "'"});
}

// A manifest of the wrong shape throws, which kos records as a failed section. A name that is not
// found only gets its own [false, text] pair.
Json _uygulama_modulleri(const Json& bildirim) {
    if (!bildirim.is_object()) throw std::invalid_argument("derleme bildirimi bir JSON nesnesi değil");
    std::vector<std::string> adlar;
    for (const char* uye : {"derlenen", "bytecode"}) {
        // A missing or null list is skipped, so a manifest with just one of the two members is
        // accepted.
        const auto it = bildirim.find(uye);
        if (it == bildirim.end() || it->is_null()) continue;
        if (!it->is_array()) throw std::invalid_argument(std::string("\"") + uye + "\" bir modül adı listesi değil");
        for (const auto& ad : *it) {
            if (!ad.is_string()) throw std::invalid_argument(std::string("\"") + uye + "\" içinde metin olmayan ad");
            adlar.push_back(ad.get<std::string>());
        }
    }
    // A name listed twice keeps its first place and its last outcome.
    Json out = Json::object();
    for (const auto& ad : adlar) out[ad] = _modul_yukle(ad);
    return out;
}

Json _derleme_bildirimi() {
    if (!helpers::is_packaged()) return Json();
    const std::string dir = helpers::get_app_dir();
    if (dir.empty()) return Json();
    try {
        const std::string bytes = bytes_of_file(QDir(QString::fromStdString(dir)).filePath(BILDIRIM_DOSYASI));
        return json_text::loads(bytes, strict());
    } catch (const std::exception&) {
        // An unreadable or malformed manifest is treated like an absent one: bildirim is null in
        // the report and the module section does not run.
        return Json();
    }
}

}  // namespace self_test
