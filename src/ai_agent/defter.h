#pragma once
// The assistant's logbook: a JSON Lines file that only grows by whole lines,
// one per finished episode and one per rating, note or correction. Reading it
// back joins each episode with its feedback lines; the server's list, when a
// logbook server answers, is used as it comes. Both exports read through the
// same loader.

#include "utils/json_text.h"

#include <mutex>
#include <string>
#include <utility>

namespace defter {

// One lock for every append of the process; never taken twice by one thread.
extern std::mutex _YAZMA_KILIDI;

// AI_EPISODE_LOG_PATH when set, else "_data/ai_episodes.jsonl" in the program folder.
std::string _varsayilan_defter_yolu();
// The signed-in user's name, or "".
std::string aktif_kullanici_adi();

// Appends the record as an episode line (`kind` "episode", `ts` when the key is
// missing, `user` when missing or empty). False for an empty record or one that
// is no object, and (with a warning) when the line cannot be written. A value
// without a JSON text (a text that is not UTF-8) throws json_text::JsonError.
bool kayit_ekle(const Json& record, const std::string& dosya_yolu = {}, const std::string& user = {});

// Appends a feedback line. False when `episode_id` or `verdict` is empty, and
// (with a warning) when the line cannot be written. `ek_bilgiler` (an object)
// is merged last: a new key goes to the end, a known one is replaced in place.
bool geri_bildirim_ekle(const Json& episode_id, const Json& verdict, const Json& note = nullptr,
                        const Json& corrected_response = nullptr, const std::string& reason = "explicit",
                        const std::string& user = {}, const std::string& dosya_yolu = {},
                        const Json& ek_bilgiler = Json::object());

// The longest line the reader takes; a longer one is skipped.
inline constexpr std::size_t SATIR_AZAMI = 16u * 1024 * 1024;
// Server paging of the exports: page size and the most records taken.
inline constexpr int SUNUCU_SAYFASI = 300;
inline constexpr int SUNUCU_AZAMI = 200000;

// (records, "server" or "local"). `kaynak` "auto" and "server" ask the logbook
// server first (only without `dosya_yolu`), anything else reads the file.
// `tum_sayfalar` pages through the whole server list instead of its first 300.
std::pair<Json, std::string> kayitlari_yukle_kaynakli(const std::string& dosya_yolu = {}, const Json& filtre = nullptr,
                                                      const std::string& kaynak = "auto", const std::string& user = {},
                                                      bool tum_sayfalar = false);
Json kayitlari_yukle(const std::string& dosya_yolu = {}, const Json& filtre = nullptr,
                     const std::string& kaynak = "auto", const std::string& user = {}, bool tum_sayfalar = false);

// Whether a record passes a filter code (null, "up", "down", "has_note", "has_tools", "errors").
bool filtreye_uyar(const Json& kayit, const Json& filtre);

// Training examples ("alpaca" or "sharegpt") of the approved or corrected
// episodes; written to `cikti_yolu` as JSON Lines when it is given.
Json egitim_verisi_olustur(const std::string& dosya_yolu = {}, const std::string& cikti_yolu = {},
                           const std::string& format = "alpaca", bool sadece_kaliteliler = true);

// The logbook as a workbook; returns the path written (the default one under
// "_data/exports" when `cikti_yolu` is empty). Throws on any failure.
std::string excel_aktar(const std::string& dosya_yolu = {}, const std::string& cikti_yolu = {});

// One logbook line's text (", " and ": ", non-ASCII as itself), also used for
// the tool-call texts of the window and the training file.
std::string satir_metni(const Json& value);

}  // namespace defter
