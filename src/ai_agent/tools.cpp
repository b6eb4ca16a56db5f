/*
 * Builds the assistant's tool catalogue and holds the small geometry and text tests that tools use
 * to filter records. `declare_tools` walks the declaration table and, for each tool name, joins
 * four lookups (schema, defaults, approval rule, body) into one spec for the registry; the name is
 * the sole link between them, so a renamed tool has to be renamed in each lookup. The region tests
 * take the current selection from `context::selection_context()` when called and keep nothing
 * between calls. They treat bad data differently on purpose of their result: an unreadable region
 * lets no point in, while an unreadable record box leaves the record in the list. Text matching
 * goes through one normalisation, so a query and a record are compared in the same form.
 */
#include "ai_agent/tools.h"

#include "ai_agent/context.h"
#include "ai_agent/registry.h"
#include "ai_agent/tools_areas.h"
#include "ai_agent/tools_exports.h"
#include "ai_agent/tools_geo.h"
#include "ai_agent/tools_layers.h"
#include "ai_agent/tools_radars.h"
#include "ai_agent/tools_search.h"
#include "ai_agent/tools_show.h"
#include "utils/field_limits.h"
#include "utils/helpers.h"
#include "utils/logger.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <optional>

namespace tools {

namespace {

// ---- declarations as the model reads them ----

struct Param {
    // Becomes the property key in the schema and the key in the defaults, and is matched by text
    // against the `BOUNDS` rows.
    const char* name;
    // Written into the schema unchanged, so it has to be a JSON-schema type word.
    const char* type;
    std::vector<const char*> values;  // enum, in the order given
    // Makes the property carry an `items` schema, and moves any bounds from the property to its
    // elements.
    bool number_items;                // an array of numbers
    bool required;
    // Text rather than a value, so that one column can hold null, false, a whole number or the
    // absence of an entry; `defaults_of` turns it into JSON.
    const char* when_absent;          // "null", "false", "20", or "absent": no entry at all
    // An owned string, because the `limit` descriptions are put together at run time by
    // `limit_text`; nullopt leaves the `description` key out of the schema.
    std::optional<std::string> description;
};

// One tool as the model sees it. The raw pointers refer to string literals, which live as long as
// the program; a pointer into a temporary string would dangle here, since the table outlives the
// call that builds it.
struct Decl {
    const char* name;
    const char* description;
    std::vector<Param> params;
};

// Puts the real `MAX_ROWS` into a description, so the cap the model reads follows the constant.
// The two halves have to close up around the number: with `MAX_ROWS` at 50, say, the text ends in
// "üst sınır 50).", the closing bracket coming from `after`.
std::string limit_text(const char* before, const char* after) {
    return std::string(before) + std::to_string(MAX_ROWS) + after;
}

// The twelve declarations, in catalogue order.
const std::vector<Decl>& declarations() {
    // Built on the first call and kept for the life of the program, so the returned reference and
    // the name pointers in it stay valid. The order matters: tools are registered in it, and the
    // registry lists schemas in declaration order.
    static const std::vector<Decl> all = {
        // list_radars
        {"list_radars", R"~(Projedeki radarları listeler; "X'e en yakın radar" için near=X. Argümansız çağrılırsa tüm radarların kısa özetini (ad, konum, menzil, teşhis) döndürür. name verilirse yalnızca o radarın tüm teknik parametrelerini döndürür. in_region=true ise yalnızca kullanıcının haritada çizdiği bölgenin içindekiler döner. Radar sayısı, adı, konumu, menzili veya teşhisi (dost/düşman) sorulduğunda bu aracı kullan.)~", {
            {"name", "string", {}, false, false, "null", R"~(Aranacak radar adı (kısmi eşleşme yeterli). Boş bırakılırsa tüm radarlar özet olarak döner.)~"},
            {"in_region", "boolean", {}, false, false, "false", R"~(true ise yalnızca haritada seçili bölge içindeki radarlar döner. Kullanıcı "bu bölgede", "seçtiğim alanda" dediğinde true kullan.)~"},
            {"near", "string", {}, false, false, "null", R"~(Yer/nesne adı: radarlar ona EN YAKINDAN uzağa sıralı döner ("X'e en yakın radar").)~"},
        }},
        // create_radar
        {"create_radar", R"~(Projeye yeni bir radar ekler. Ad zorunlu; konum lat+lon ya da city ile verilir. Verilmeyen RF parametreleri uygulamanın varsayılanlarını alır — bu değerleri UYDURMA, emin değilsen boş bırak. Bu işlem projeyi değiştirir ve kullanıcı onayı ister.)~", {
            {"name", "string", {}, false, true, "null", R"~(Radar adı (benzersiz olmalı).)~"},
            {"lat", "number", {}, false, false, "null", R"~(Enlem, derece (-90 ile 90).)~"},
            {"lon", "number", {}, false, false, "null", R"~(Boylam, derece (-180 ile 180).)~"},
            {"city", "string", {}, false, false, "null", R"~(İl adı; lat/lon yoksa kullanılır.)~"},
            {"alt", "number", {}, false, false, "null", R"~(Anten yüksekliği, metre. Varsayılan 50.)~"},
            {"range_km", "number", {}, false, false, "null", R"~(Menzil, km. Varsayılan 250.)~"},
            {"frequency_ghz", "number", {}, false, false, "absent", R"~(Çalışma frekansı, GHz.)~"},
            {"tx_power_dbm", "number", {}, false, false, "absent", R"~(Verici gücü, dBm.)~"},
            {"gain_db", "number", {}, false, false, "absent", R"~(Anten kazancı, dB.)~"},
        }},
        // run_analysis
        {"run_analysis", R"~(Analiz başlatır. analysis_type ZORUNLU: "coverage" (kapsama alanı), "detection" (rotaların radarlarca tespiti) veya "ballistic" (balistik yörünge). Hedef adını DOĞRUDAN target_name ile geç — önce list_radars çağırma, ad eşleştirmesi bu araçta yapılır; boş bırakılırsa haritada seçili olan, yoksa işaretli olanlar. Analiz arka planda koşar, bu araç hemen bir iş kimliği döndürür (başka analiz sürüyorsa istek sıraya alınır). Kullanıcıya "başlatıldı" de, "tamamlandı" DEME.)~", {
            {"analysis_type", "string", {"coverage", "detection", "ballistic"}, false, true, "null", R"~(coverage = kapsama alanı (radar başına), detection = uçuş rotalarının tespiti, ballistic = balistik yörünge (fırlatma noktası).)~"},
            {"target_name", "string", {}, false, false, "null", R"~(Hedefin adı (kısmi eşleşir). coverage için radar, detection için rota, ballistic için fırlatma noktası adı. Boş bırakılırsa seçili/işaretli olanlar.)~"},
            {"altitudes_m", "array", {}, true, false, "absent", R"~(Yalnızca coverage: hedef irtifa katmanları, metre. Verilmezse uygulamanın varsayılanları kullanılır.)~"},
            {"altitude_ref", "string", {"AGL", "MSL"}, false, false, "absent", R"~(Yalnızca coverage: altitudes_m referansı. AGL (varsayılan) = hedef araziyi izler; MSL = deniz seviyesinden sabit irtifa.)~"},
            {"flight_levels", "array", {}, true, false, "absent", R"~(Yalnızca coverage: hedef UÇUŞ SEVİYELERİ (100 = FL100). Verilirse altitudes_m yerine geçer; radara en yakın meydanın QNH'siyle hesaplanır.)~"},
            {"az_start", "number", {}, false, false, "absent", R"~(Yalnızca coverage: azimut başlangıcı (0-360).)~"},
            {"az_end", "number", {}, false, false, "absent", R"~(Yalnızca coverage: azimut bitişi (0-360).)~"},
        }},
        // get_selection
        {"get_selection", R"~(Açık BİLGİ KUTUSUNU (info_card), haritada SEÇİLİ nesneyi, işaretli bağlam bölgesini ve görünen alanın sınırlarını döndürür. "bu", "seçili olan", "buradaki", "kutuda ne yazıyor", "ekranda gördüğüm" ifadelerinde çağır — koordinat uydurma. Bir şeyi LİSTELEMEK için ÇAĞIRMA: pinler için find_places, çizimler/uçuşlar/havaalanları için find_map_data.)~", {
        }},
        // find_places
        {"find_places", R"~(Kullanıcının haritaya eklediği yer işaretlerini (PIN, POI, yer, nokta) arar. query ad ve notta geçen metni, category kategori adını süzer. in_region=true ise yalnızca haritada çizili bölgenin içindekiler döner. Hepsi boşsa tüm pinleri döndürür. LİSTELEME aracıdır: kullanıcı pinleri saymak/listelemek istediğinde ya da bir yerin kategorisi, notu sorulduğunda kullan. KAMERAYI OYNATMAZ, hiçbir şeyi seçmez, bilgi kutusu açmaz. Kullanıcı "göster", "git", "odaklan", "yakınlaştır", "nerede" derse bu araç YANLIŞ seçimdir — show_on_map çağır.)~", {
            {"query", "string", {}, false, false, "null", R"~(Yer adında veya notunda aranacak metin.)~"},
            {"category", "string", {}, false, false, "null", R"~(Kategori adı (örn. "Havaalanı").)~"},
            {"in_region", "boolean", {}, false, false, "false", R"~(Varsayılan false. YALNIZCA kullanıcı çizili alandan söz ederse true ("bu bölgede", "seçtiğim alanda"). "Haritada" demesi YETMEZ.)~"},
            {"near", "string", {}, false, false, "null", R"~(Yer/nesne adı: pinler ona EN YAKINDAN uzağa sıralı döner ("X'e en yakın baraj").)~"},
            {"limit", "integer", {}, false, false, "20", limit_text(R"~(Azami kayıt sayısı (varsayılan 20, üst sınır )~", R"~().)~")},
        }},
        // find_map_data
        {"find_map_data", R"~(Haritadaki veri katmanlarını LİSTELER. source ZORUNLU: "shapes" (kullanıcının haritaya kendi çizdiği alanlar, poligonlar, şekiller), "flights" (FR24 canlı uçuşları), "asterix" (radar hedefleri), "satellites" (uydular), "airports" (havaalanları), "airspaces" (OpenAIP hava sahaları: yasak bölge, CTR, TMA, FIR), "navaids" (VOR/NDB/DME), "reporting_points", "vessels" (AIS canlı gemileri: tanker, kargo, yolcu, balıkçı), "defense" (hava savunma sistemleri, HSS). Çizim, uçak, hedef, uydu, gemi, HSS, havaalanı veya hava sahası listelenecekse bu aracı kullan — UYDURMA.)~", {
            {"source", "string", {"shapes", "flights", "asterix", "satellites", "airports", "airspaces", "navaids", "reporting_points", "vessels", "defense"}, false, true, "null", R"~("çizim/çizdiğim alan/poligon/şekil" → shapes, "uçak/uçuş/FR24" → flights, "ASTERIX/hedef/iz" → asterix, "uydu/yörünge/LEO/takip edilen uydu" → satellites, "havaalanı/pist" → airports, "hava sahası/yasak bölge/CTR/TMA" → airspaces, "gemi/tanker/kargo/AIS/deniz" → vessels, "HSS/hava savunma" → defense.)~"},
            {"query", "string", {}, false, false, "null", R"~(Varlık ADI, çağrı işareti veya ICAO kodunda aranacak metin (şehir/bölge adı DEĞİL). Coğrafi yakınlık için in_region veya near kullan.)~"},
            {"in_region", "boolean", {}, false, false, "null", R"~(true: kullanıcı "bu bölgede", "seçtiğim/seçili alanda" derse — çizili bölge, yoksa SEÇİLİ hava sahası/çizim/HSS/radar alanı kullanılır. "Haritada" demesi YETMEZ.)~"},
            {"near", "string", {}, false, false, "null", R"~(Referans adı: radar/HSS (menzili içindekiler), hava sahası/çizim (içindekiler), pin/yer adı (en yakından uzağa) ya da "seçili". Sonuç mesafeyle, yakından uzağa sıralı döner.)~"},
            {"limit", "integer", {}, false, false, "20", limit_text(R"~(Azami kayıt (varsayılan 20, üst sınır )~", R"~().)~")},
        }},
        // show_on_map
        {"show_on_map", R"~(Haritada bir nesneyi bulup ODAKLANIR: kamerayı oraya götürür, seçer ve bilgi kutusunu açar; uyduda yörünge çizgisini de çizer. query ZORUNLU — ad, çağrı işareti, NORAD kimliği veya ICAO kodu. Kullanıcı "seç", "göster", "bul", "git", "yakınlaştır", "nerede" derse bu aracı ÇAĞIR, anlatma. CANLI/API verisi kadar KULLANICININ KENDİ KAYITLARI için de geçerli: pin, yer işareti, POI, baraj, tesis, karakol, radar, HAVA SAVUNMA SİSTEMİ (HSS), UÇUŞ ROTASI, BALİSTİK FIRLATMA NOKTASI, çizim alanı — projede/veritabanında kayıtlı ne varsa. "Keban barajını göster", "Kule-7 pinine git", "RAD-3 nerede" hepsi BU araçtır; find_places DEĞİL. SÜZME: "sadece THY uçuşlarını göster" → query="THY", only_matching=true. SÜZME KALDIRMA: "hepsini göster" / "filtreyi kaldır" → clear_filter=true. Tüm katmanlarda arar; kaynağı sen seçmezsin. Kayıtlarda yoksa OSM yer adlarında (şehir/kasaba/köy) da arar — "Çavdarhisar'a git" gibi. LİSTELEME aracı değildir.)~", {
            {"query", "string", {}, false, true, "null", R"~(Aranacak ad veya kimlik. Örn. "Göktürk 2", "THY1", "LTAC", "RAD-3".)~"},
            {"only_matching", "boolean", {}, false, false, "false", R"~(true ise haritayı da süzer: yalnızca eşleşenler görünür. Uydu ve FR24 uçuşları için geçerli.)~"},
            {"clear_filter", "boolean", {}, false, false, "false", R"~(true ise haritadaki süzmeyi KALDIRIR, hepsi tekrar görünür. Kullanıcı "hepsini göster", "filtreyi kaldır" derse kullan.)~"},
        }},
        // konum_bilgisi
        {"konum_bilgisi", R"~(Bir noktanın hangi İL ve İLÇEDE olduğunu söyler (idari konum / ters coğrafi çözüm). radar adı VER ya da lat+lon VER. "bu radar hangi ilde", "X radarı hangi ilçede", "şu koordinat nerede" gibi sorularda bu aracı çağır — konumu UYDURMA.)~", {
            {"radar", "string", {}, false, false, "null", R"~(Radar adı; konum bu radardan alınır.)~"},
            {"lat", "number", {}, false, false, "null", R"~(Enlem (radar verilmediyse lat+lon zorunlu).)~"},
            {"lon", "number", {}, false, false, "null", R"~(Boylam (radar verilmediyse lat+lon zorunlu).)~"},
        }},
        // mesafe_olc
        {"mesafe_olc", R"~(İki yer arasındaki MESAFEYİ hesaplar: kuş uçuşu ve (varsa) karayolu mesafesi + sürüş süresi; sonucu haritaya çizer. nereden ve nereye ZORUNLU; her biri bir yer adı (şehir/ilçe/köy), kayıtlı varlık adı (radar, pin, HSS), "seçili nokta" ya da "lat,lon" olabilir. "X ile Y arası kaç km", "A'dan B'ye karayolu mesafesi/kaç saat" gibi sorularda bu aracı çağır — mesafeyi UYDURMA. line_of_sight=true: iki nokta birbirini GÖRÜYOR mu (LOS, arazi + yer eğriliği).)~", {
            {"nereden", "string", {}, false, true, "null", R"~(Başlangıç: yer adı, kayıtlı varlık adı, "seçili nokta" veya "lat,lon".)~"},
            {"nereye", "string", {}, false, true, "null", R"~(Varış: yer adı, kayıtlı varlık adı, "seçili nokta" veya "lat,lon".)~"},
            {"line_of_sight", "boolean", {}, false, false, "false", R"~(true ise görüş hattı (LOS) da hesaplanır: "görüyor mu", "LOS var mı", "arada engel var mı".)~"},
        }},
        // toggle_layer
        {"toggle_layer", R"~(Bir harita katmanının GÖRÜNÜRLÜĞÜNÜ değiştirir: açar veya kapatır. layer ve on ZORUNLU. Katman adları: "hava durumu", "bulutlar", "yağış", "sıcaklık", "FR24", "ASTERIX", "uydu", "OpenAIP", "havaalanları", "hava sahaları", "navaid". Uydu alt grupları: "LEO", "MEO", "GEO", "HEO" — yalnızca bir grubu açmak/kapatmak için grubun adını ver ("uydu" dersen hepsini açar). Uydu takımları: "Starlink", "OneWeb", "Kuiper", "Qianfan", "Guowang", "Iridium", "Globalstar", "Orbcomm", "GPS", "GLONASS", "Galileo", "BeiDou", "diğer uydular" — bir takımı gizlemek/göstermek için. OSM vektör katmanları: "İl Sınırları", "İlçe Sınırları", "Ülke Sınırları" (ya da hepsi için "sınırlar"), "Karayolları", "Demiryolları", "Yer Adları". Katman panelindeki diğer adlar da geçer: harita altlıkları ("Uydu altlığı"), OpenAIP kategorileri ("TMA", "CTR"). Kullanıcı bir katmanı açmanı/kapatmanı isterse bu aracı çağır; sadece anlatma, çağır.)~", {
            {"layer", "string", {}, false, true, "null", R"~(Kullanıcının söylediği katman adı, türüyle birlikte (kısmi eşleşir). Örn. "hava durumu", "FR24", "uydu", "uydu altlığı", "havaalanları".)~"},
            {"on", "boolean", {}, false, true, "null", R"~(true = katmanı aç/göster, false = kapat/gizle.)~"},
        }},
        // export_results
        {"export_results", R"~(Mevcut analiz sonuçlarını dosyaya aktarır. format ZORUNLU: "report" (HTML analiz raporu — özet tablolar, tarayıcıda açılır) veya "excel" (xlsx tablo — uçuş, tespit, önleme sayfaları). Dosya adını ve yerini uygulama belirler; yol sorma, dosya adı uydurma. Analiz sonucu yoksa araç hata döndürür — önce analiz çalıştırılmalıdır. Bu işlem dosya oluşturur ve kullanıcı onayı ister.)~", {
            {"format", "string", {"report", "excel"}, false, true, "null", R"~(report = HTML analiz raporu (kullanıcı "rapor" dediğinde), excel = xlsx tablo (kullanıcı "Excel", "tablo", "dışa aktar" dediğinde).)~"},
        }},
        // zone_alert
        {"zone_alert", R"~(ASTERIX BÖLGE UYARILARINI (alarm) yönetir: iz bir hava sahasına (TMA, CTR, yasak bölge) ya da çizim alanına girince sesli ve görsel uyarı. action ZORUNLU: "list", "add" (area + isteğe bağlı lower_ft, upper_ft, label), "enable", "disable", "delete". "X için uyarı/alarm kur", "uyarıları listele", "uyarıyı kapat/sil" isteklerinde çağır.)~", {
            {"action", "string", {"list", "add", "enable", "disable", "delete"}, false, true, "null", std::nullopt},
            {"area", "string", {}, false, false, "null", R"~(Hava sahası ya da çizim adı; "seçili" = haritada seçili bölge.)~"},
            {"lower_ft", "number", {}, false, false, "null", R"~(Alt sınır, ft. YALNIZ kullanıcı açıkça bir alt sınır söylediyse ver; söylemediyse BOŞ bırak (bölgenin kendi limiti kullanılır). Uçuş seviyesi söylendiyse FL×100 ve lower_ref=STD.)~"},
            {"lower_ref", "string", {"MSL", "AGL", "STD"}, false, false, "null", R"~(lower_ft referansı: MSL (varsayılan), AGL ya da STD (= uçuş seviyesi, FL).)~"},
            {"upper_ft", "number", {}, false, false, "null", R"~(Üst sınır, ft. YALNIZ kullanıcı açıkça bir üst sınır söylediyse ver; söylemediyse BOŞ bırak (bölgenin kendi limiti kullanılır). Uçuş seviyesi söylendiyse FL×100 ve upper_ref=STD.)~"},
            {"upper_ref", "string", {"MSL", "AGL", "STD"}, false, false, "null", R"~(upper_ft referansı: MSL (varsayılan), AGL ya da STD (= uçuş seviyesi, FL).)~"},
            {"label", "string", {}, false, false, "null", R"~(Uyarı kartında görünecek not (≤200).)~"},
        }},
    };
    return all;
}

// Every number an action stores, bounded as its editor bounds it; the
// registry refuses a call outside them before any approval is asked. A radar's
// power and gain take any number, as in the radar editor; its frequency is held
// to the analyses' band, a setting, by the tool itself.
struct Bound {
    const char* tool;
    const char* param;
    // Both ends are allowed values, as JSON-schema's `minimum` and `maximum` include their own
    // limit.
    field_limits::Limit limit;
};
// Rows are found by the text of tool and parameter. A row whose names match no declaration has no
// effect and raises no error, so a renamed parameter needs its row renamed too. For the two array
// parameters, `altitudes_m` and `flight_levels`, the limit holds for each element.
constexpr Bound BOUNDS[] = {
    {"create_radar", "lat", field_limits::LATITUDE_DEG},
    {"create_radar", "lon", field_limits::LONGITUDE_DEG},
    {"create_radar", "alt", field_limits::ANTENNA_ALTITUDE_M},
    {"create_radar", "range_km", field_limits::RADAR_RANGE_KM},
    {"run_analysis", "altitudes_m", field_limits::TARGET_ALTITUDE_M},
    {"run_analysis", "flight_levels", field_limits::FLIGHT_LEVEL},
    {"run_analysis", "az_start", field_limits::AZIMUTH_DEG},
    {"run_analysis", "az_end", field_limits::AZIMUTH_DEG},
    {"zone_alert", "lower_ft", field_limits::ZONE_BAND_FT},
    {"zone_alert", "upper_ft", field_limits::ZONE_BAND_FT},
};

// Compares text, not pointers, because one side is a `string_view`. The result points into the
// constant table, so it needs no owner and does not expire; null means the schema states no bounds
// for that parameter.
const field_limits::Limit* bound_of(std::string_view tool, std::string_view param) {
    for (const Bound& b : BOUNDS)
        if (tool == b.tool && param == b.param) return &b.limit;
    return nullptr;
}

// Turns one declaration into a JSON-schema object. For `run_analysis`, `az_start` becomes a number
// with `minimum` and `maximum` on the property itself, `flight_levels` an array with them inside
// `items`, and `altitude_ref` a string with an `enum` of "AGL" and "MSL".
Json schema_of(const Decl& d, bool with_required) {
    Json props = Json::object();
    Json required = Json::array();
    for (const Param& p : d.params) {
        Json prop = Json::object();
        prop["type"] = p.type;
        // Looked up once before the branches, since both the array case and the plain number case
        // below use it.
        const field_limits::Limit* lim = bound_of(d.name, p.name);
        if (!p.values.empty()) {
            Json values = Json::array();
            for (const char* v : p.values) values.push_back(v);
            prop["enum"] = std::move(values);
        } else if (p.number_items) {
            // The bounds go on the element schema because `minimum` and `maximum` apply to
            // numbers; on the array itself they would constrain nothing.
            prop["items"] = Json{{"type", "number"}};
            if (lim) {
                prop["items"]["minimum"] = lim->min;
                prop["items"]["maximum"] = lim->max;
            }
        }
        // Arrays are left out here, their elements having been bounded above.
        if (lim && !p.number_items) {
            prop["minimum"] = lim->min;
            prop["maximum"] = lim->max;
        }
        if (p.description) prop["description"] = *p.description;
        props[p.name] = std::move(prop);
        // Gathered in declaration order, apart from the property itself: JSON schema lists
        // required names on the enclosing object.
        if (p.required) required.push_back(p.name);
    }
    Json schema = Json::object();
    schema["type"] = "object";
    schema["properties"] = std::move(props);
    // When left out, the key is missing altogether; a tool such as `list_radars`, with no required
    // parameter, still publishes an empty list.
    if (with_required) schema["required"] = std::move(required);
    return schema;
}

// Builds the map the registry fills absent arguments from. `find_places` gives {query: null,
// category: null, in_region: false, near: null, limit: 20}. In `create_radar`, `frequency_ghz` is
// marked "absent" and gets no key, so the body can tell by the key's presence whether the call
// gave it, whereas `alt` arrives as null.
Json defaults_of(const Decl& d) {
    Json out = Json::object();
    for (const Param& p : d.params) {
        // A `string_view`, so that the comparisons below look at the characters; comparing the
        // `const char*` with a literal would compare addresses.
        const std::string_view absent = p.when_absent;
        if (absent == "absent") continue;
        if (absent == "null") out[p.name] = nullptr;
        else if (absent == "false") out[p.name] = false;
        else out[p.name] = std::stoi(std::string(absent));
    }
    return out;
}

// Ignores the window and the arguments and answers with an error map, the form in which tools
// report failure.
Json not_yet(ToolHost&, const Json&) { return Json{{"error", NOT_YET_TEXT}}; }

// The body of each tool that has landed; the others answer not_yet.
registry::ToolFn body_of(std::string_view name) {
    // layers
    if (name == "toggle_layer") return toggle_layer;
    // radars and analysis jobs
    if (name == "list_radars") return list_radars;
    if (name == "create_radar") return create_radar;
    if (name == "run_analysis") return run_analysis;
    // place and map-data search
    if (name == "find_places") return find_places;
    if (name == "find_map_data") return find_map_data;
    // show on map
    if (name == "show_on_map") return [](ToolHost& w, const Json& args) { return show_on_map(w, args); };
    // exports and zone alerts
    if (name == "export_results") return export_results;
    if (name == "zone_alert") return zone_alert;
    // areas, references and the selection
    if (name == "get_selection") return get_selection;
    // location and distance
    if (name == "konum_bilgisi") return konum_bilgisi;
    if (name == "mesafe_olc") return mesafe_olc;
    // Gives a declared name without a branch above a callable body, so a call to it is answered
    // with an error instead of reaching an empty `std::function`.
    return not_yet;
}

// The part of a tool the model is not told: its kind, its permission and when it asks for
// approval. `confirm_flag` and `confirm` are passed on as they are, and with neither set the kind
// decides.
struct Rule {
    const char* kind;
    const char* permission;
    std::optional<bool> confirm_flag;
    registry::ConfirmFn confirm;
    // Has its own default so that the rows in `rule_of` may stop after four values.
    registry::ArgsRuleFn args_rule{};
};

// Names not listed fall through to a read tool without a permission. A new tool that changes
// something therefore needs a line of its own here, or it is registered as one that only reads.
Rule rule_of(std::string_view name) {
    // Approval follows from the kind. The name rule is checked together with the schema, so a
    // radar name that breaks it is refused before the user sees an approval card.
    if (name == "create_radar") return {"write", "manage_assets", std::nullopt, {}, _radar_name_problem};
    if (name == "run_analysis") return {"job", "run_analysis", std::nullopt, {}};
    // An explicit false means no approval is asked although the kind is "write". The kind still
    // counts elsewhere: a schema list for "read" alone, the default of `tool_schemas`, leaves
    // these two out.
    if (name == "show_on_map" || name == "toggle_layer") return {"write", "", false, {}};
    if (name == "export_results") return {"write", "", std::nullopt, {}};
    // Approval depends on the arguments here, because one tool both lists alerts and changes them.
    if (name == "zone_alert") return {"write", "", std::nullopt, _zone_alert_onay};
    return {"read", "", std::nullopt, {}};
}

// ---- region helpers ----

// The ring as numbers, or nullopt when a point is no pair of numbers.
std::optional<std::vector<LatLon>> ring_of(const Json& verts) {
    std::vector<LatLon> out;
    // Something that is no list is unreadable, but an empty list gives an empty ring, which the
    // polygon test then answers with false.
    if (!verts.is_array()) return std::nullopt;
    out.reserve(verts.size());
    for (const auto& p : verts) {
        // One bad point refuses the whole ring; skipping it would join its neighbours and quietly
        // change the shape. Elements after the second are ignored.
        if (!p.is_array() || p.size() < 2 || !p[0].is_number() || !p[1].is_number()) return std::nullopt;
        out.push_back({p[0].get<double>(), p[1].get<double>()});
    }
    return out;
}

// Edges in degrees. The tests compare them as plain numbers and so rely on south <= north and west
// <= east.
struct Box {
    double south, north, west, east;
};

// An empty (or absent) box gives {} and true; an unreadable one false.
bool box_of(const Json& b, std::optional<Box>& out) {
    // Cleared first, so a caller that gets false is not left with a box from before.
    out.reset();
    // An object without keys counts as no box, but one with some of the four edges is not empty
    // and fails in the loop below.
    if (b.is_null() || (b.is_object() && b.empty())) return true;
    if (!b.is_object()) return false;
    double v[4];
    // Same order as the members of `Box`, which is filled by position from `v`; changing one order
    // without the other would swap edges.
    const char* keys[4] = {"south", "north", "west", "east"};
    for (int i = 0; i < 4; ++i) {
        const auto it = b.find(keys[i]);
        if (it == b.end() || !it->is_number()) return false;
        v[i] = it->get<double>();
    }
    out = Box{v[0], v[1], v[2], v[3]};
    return true;
}

// The snapshot's region when it has at least 3 vertices, else null.
Json usable_region() {
    // Held in a local because the iterators below point into it; the return at the end copies the
    // region out before it goes.
    const Json snap = context::selection_context().snapshot();
    const auto it = snap.find("region");
    if (it == snap.end() || !it->is_object() || it->empty()) return Json();
    const auto v = it->find("vertices");
    // Fewer than three vertices enclose no area, so such a region counts as none selected. The
    // points themselves are not checked here; `ring_of` does that when a test is built.
    if (v == it->end() || !v->is_array() || v->size() < 3) return Json();
    return *it;
}

}  // namespace

// Has to run once per filled registry, as a second declaration of a name throws
// `std::logic_error`; `ai_agent::load_tools` is the entry that runs the declarations once. An
// exception partway leaves the tools before it registered.
void declare_tools() {
    for (const Decl& d : declarations()) {
        const Rule r = rule_of(d.name);
        // The tool without parameters takes the registry's own empty schema instead of one built
        // from an empty list.
        const bool no_args = std::string_view(d.name) == "get_selection";
        registry::tool({.name = d.name,
                        .description = d.description,
                        .parameters = no_args ? registry::NO_ARGS()
                                              : schema_of(d, std::string_view(d.name) != "konum_bilgisi"),
                        .kind = r.kind,
                        .permission = r.permission,
                        .confirm_flag = r.confirm_flag,
                        .confirm = r.confirm,
                        .fn = body_of(d.name),
                        .defaults = defaults_of(d),
                        .args_rule = r.args_rule});
    }
}

// Says whether a `zone_alert` call needs approval. Only an action that reduces to "list" goes
// without; a missing or unknown action, or arguments that are no map, lead to asking, so doubt
// ends in a card and not in an unasked change.
bool _zone_alert_onay(const Json& args) {
    const Json action = args.is_object() ? args.value("action", Json()) : Json();
    return _loose(action) != "list";
}

// Even-odd test: counts the edges that cross the point's latitude east of it; an odd count is
// inside. Take the square (0,0), (0,10), (10,10), (10,0) as lat, lon. For (5,5), the edge at lon
// 10 flips the flag and the one at lon 0 does not, so it is inside; for (5,12) neither flips it,
// for (5,-1) both do, and each is outside. Degrees are treated as a flat plane.
bool _point_in_polygon(double lat, double lon, const std::vector<LatLon>& verts) {
    const std::size_t n = verts.size();
    if (n < 3) return false;
    bool inside = false;
    // `j` trails `i` by one and starts at the last vertex, which closes the ring. The first vertex
    // need not be repeated at the end; if it is, the edge of no length is skipped by the next
    // test.
    for (std::size_t i = 0, j = n - 1; i < n; j = i++) {
        const double yi = verts[i].lat, xi = verts[i].lon;
        const double yj = verts[j].lat, xj = verts[j].lon;
        // One end must lie strictly above the latitude and the other not, so a vertex shared by
        // two edges is not counted twice on a passing line. Level edges fail this too, which keeps
        // `yj - yi` below from being zero.
        if ((yi > lat) != (yj > lat)) {
            const double x = xi + (xj - xi) * (lat - yi) / (yj - yi);
            // Strict, so points on the border fall to one side: in the square above, (5,0) is
            // inside and (5,10) is outside.
            if (lon < x) inside = !inside;
        }
    }
    return inside;
}

// Reads the whole ring again on each call; for many points against the selected region,
// `_region_predicate` reads it once. An unreadable ring logs a warning and answers false, while a
// readable one with under three points answers false silently.
bool _point_in_polygon(double lat, double lon, const Json& verts) {
    const auto ring = ring_of(verts);
    if (!ring) {
        applog::logger().warning("YZ bölge testi: halkada sayı çifti olmayan bir nokta var; nokta dışarıda sayıldı.");
        return false;
    }
    return _point_in_polygon(lat, lon, *ring);
}

// Has three outcomes that callers must tell apart: an empty `RegionTest` when no region is usable,
// a test that refuses every point when the region cannot be read, and the real test. The region is
// fixed at the time of the call, so a later change of selection does not alter a test already
// handed out.
RegionTest _region_predicate() {
    const Json region = usable_region();
    if (region.is_null()) return {};
    const auto ring = ring_of(region["vertices"]);
    std::optional<Box> box;
    // A region without a `bbox` is fine: `box` stays empty and the polygon alone decides.
    const bool box_ok = box_of(region.value("bbox", Json()), box);
    if (!ring || !box_ok) {
        applog::logger().warning(!ring ? "YZ bölge testi: bölgenin halkası okunamadı; hiçbir nokta içeride sayılmaz."
                                       : "YZ bölge testi: bölgenin kutusu eksik; hiçbir nokta içeride sayılmaz.");
        // Not an empty test, which would look like "no region selected" and could let the full
        // list pass as the region's content.
        return [](double, double) { return false; };
    }
    // The test owns its ring and box, so it can outlive the local region it was made from.
    return [verts = std::move(*ring), box](double lat, double lon) {
        // Four comparisons that spare most far-away points the walk round the ring. The edges
        // count as inside here; the polygon test has the last word on them.
        if (box && !(box->south <= lat && lat <= box->north && box->west <= lon && lon <= box->east)) return false;
        return _point_in_polygon(lat, lon, verts);
    };
}

// Gives other code the same region the predicate uses, or null. Its vertices may still hold points
// that are no number pairs.
Json _selected_region() { return usable_region(); }

// Meant as a coarse filter, so it leans towards true: a box that is missing or unreadable keeps
// its record, and only two readable boxes that lie apart give false.
bool _bbox_overlap(const Json& a, const Json& b) {
    std::optional<Box> ba, bb;
    const bool ok_a = box_of(a, ba), ok_b = box_of(b, bb);
    if (!ok_a || !ok_b) {
        applog::logger().warning("YZ kutu testi: kutusu eksik bir kayıt süzülmeden bırakıldı.");
        return true;
    }
    // No box on either side means there is nothing to exclude by; this case is normal and is not
    // logged.
    if (!ba || !bb) return true;
    // The boxes are apart as soon as one ends before the other begins in some direction. Touching
    // counts as overlap: a north edge of 40 against a south edge of 40 passes, against 41 it does
    // not.
    if (ba->north < bb->south) return false;
    if (ba->south > bb->north) return false;
    if (ba->east < bb->west) return false;
    if (ba->west > bb->east) return false;
    return true;
}

// Great-circle distance by the haversine formula, angles in degrees. One degree of latitude, from
// (0,0) to (1,0), gives about 111.19 km.
double _distance_km(double lat1, double lon1, double lat2, double lon2) {
    constexpr double rad = M_PI / 180.0;
    const double p1 = lat1 * rad, p2 = lat2 * rad;
    const double dp = p2 - p1, dl = (lon2 - lon1) * rad;
    const double a = std::sin(dp / 2) * std::sin(dp / 2) + std::cos(p1) * std::cos(p2) * std::sin(dl / 2) * std::sin(dl / 2);
    double root = std::sqrt(a);
    // Rounding can lift the root just above 1 for points on opposite sides of the globe, and
    // `asin` would then give NaN. The cap holds the result to half the circumference, about 20015
    // km. A NaN coordinate passes through as NaN.
    if (root >= 1.0) root = 1.0;
    // 12742 is twice the mean Earth radius of 6371 km, the factor 2 of the formula folded in.
    return 12742.0 * std::asin(root);
}

// Form for comparing names whose separators vary: "Kule-7", "Kule 7" and "Kule_7" end up the same.
// The result is for comparison, not for display.
std::string _loose(const Json& value) {
    std::string s = helpers::normalize_tr(value);
    // Works byte by byte, which cannot damage Turkish letters: in UTF-8 the bytes of a multi-byte
    // character never equal an ASCII space, underscore or hyphen.
    s.erase(std::remove_if(s.begin(), s.end(), [](char c) { return c == ' ' || c == '_' || c == '-'; }), s.end());
    return s;
}

// Whether the query occurs in the text, first with separators kept, then without them, so "Kule7"
// still finds "Kule-7". An empty query matches nothing, so a caller for whom no query means no
// filter has to handle that before calling.
bool _metin_uyar(const Json& sorgu, const Json& blob) {
    const std::string q = helpers::normalize_tr(sorgu);
    if (!q.empty() && helpers::normalize_tr(blob).find(q) != std::string::npos) return true;
    const std::string lq = _loose(sorgu);
    // The emptiness check is needed again: a query of separators alone, such as "-", is empty by
    // now, and `find` reports an empty string as present in any text.
    return !lq.empty() && _loose(blob).find(lq) != std::string::npos;
}

}  // namespace tools
