#pragma once
// The package self-test: `kirvo_tarvisk --self-test [--cikti report.json]
// [--girdi input.json]` runs its sections one after the other and writes one
// JSON report; the exit status is 0 when every section passed, 1 when one
// failed, 2 when the run could not be made at all (bad input, unwritable
// report). The checks that need the window, the terrain reader or widgets live
// above this layer and are installed with `kontrolleri_kur` before `calistir`.

#include "utils/json_text.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace self_test {

// A check: no argument, its result (only JSON values).
using Kontrol = std::function<Json()>;
// The server terrain check: its result and the reader it opened (null when
// the server file did not load). The reader is kept only as the gate of the
// analysis sections.
using SunucuKontrol = std::function<std::pair<Json, std::shared_ptr<void>>(const Json& girdi)>;
using GirdiKontrol = std::function<Json(const Json& girdi)>;
using AnaPencereKontrol = std::function<int(const std::vector<std::string>& argv)>;

// The checks of the sections this layer cannot build itself. A check left
// empty is not in this build: its section runs and fails saying so.
struct Kontroller {
    Kontrol qt;                  // "qt": the widget application exists
    Kontrol terrain_source;      // "terrain_source": {"RASTER_AVAILABLE": bool}
    Kontrol kopru_yuvalari;      // "kopru_yuvalari"
    Kontrol sinyal_uyumu;        // "sinyal_uyumu"
    Kontrol giris_dugmesi;       // "giris_dugmesi"
    Kontrol yerel_dem;           // "yerel_dem"
    SunucuKontrol sunucu_dem;    // "sunucu_dem"
    GirdiKontrol kapsama;        // "kapsama"
    GirdiKontrol tespit;         // "tespit"
    AnaPencereKontrol ana_pencere;  // "--ana-pencere"
};
void kontrolleri_kur(Kontroller kontroller);
const Kontroller& kontroller();

// One row of the library list: the report's member name, the shared
// library's soname (empty: served by code linked into the program) and a
// symbol of it whose file tells the path.
struct Kutuphane {
    std::string ad;
    std::string soname;
    std::string sembol;
};
// The library list of section "ucuncu_parti", in load order (29 rows).
const std::vector<Kutuphane>& UCUNCU_PARTI();
// The trusted root certificates the HTTP client uses.
inline constexpr const char* CA_DOSYASI = "/etc/ssl/certs/ca-certificates.crt";

// The program's own modules ("utils.self_test", "window.bridge", ...), as
// the build compiled them in; the manifest's names are checked against it.
const std::vector<std::string>& yerlesik_moduller();
inline constexpr const char* BILDIRIM_DOSYASI = "derleme_bildirimi.json";

// ---- the runner ----
// The entry point: the program's whole argument list (program path first).
int calistir(const std::vector<std::string>& argv);

// The section map of one run and its runner: `kos` stores the check's
// outcome under ad, whatever the check throws.
class Kosucu {
public:
    void kos(const std::string& ad, const Kontrol& is_);
    const Json& bolumler() const { return bolumler_; }
    bool basarisiz_var() const;

private:
    Json bolumler_ = Json::object();
};

// The value after the first occurrence of ad; none when ad is absent or last.
std::optional<std::string> _arguman(const std::vector<std::string>& argv, std::string_view ad);
// "Type: message" of an error: the bare type name, ": ", its text.
std::string _hata_metni(const std::exception_ptr& e);
// The bare type name of an error (no namespaces).
std::string _tur_adi(const std::exception_ptr& e);
// A copy of a value made by writing it as JSON text and reading it back.
Json _json_uyumlu(const Json& nesne);
// Not null, false, zero, "", [] or {}.
bool dolu(const Json& value);
// The report's text: 1-space indent, raw UTF-8, no line end after the brace.
std::string rapor_metni(const Json& rapor);

// ---- library, module and manifest checks ----
// [loaded, file path or error text]; never throws.
Json _ice_aktar(const Kutuphane& kutuphane);
// [true, ""] for a module built into the program, else [false, error text].
Json _modul_yukle(const std::string& ad);
// The parsed manifest of the package folder; null in a development run or
// when it cannot be read or parsed.
Json _derleme_bildirimi();
// Section "uygulama_modulleri" over a non-empty manifest.
Json _uygulama_modulleri(const Json& bildirim);
// Section "ucuncu_parti" over a list of rows.
Json _ucuncu_parti(const std::vector<Kutuphane>& liste);

}  // namespace self_test
