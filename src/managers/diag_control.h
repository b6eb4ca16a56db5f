#pragma once
// Friend-or-foe identity on the window: checks the identities the user picks
// on the globe, writes them onto project records (metadata, server push) or
// into the bounded live identity store, and tells the page, the log and the
// status bar.

#include "utils/json_text.h"

#include <QString>

#include <functional>
#include <string>
#include <string_view>

class MainWindow;

class DiagControlMixin {
public:
    // The page's IdentityRequest {anahtar, kod, ad, kaynak}: the code stored
    // (the empty text for a cleared identity), or null when ignored or refused.
    Json teshis_ata(const Json& istek);
    // The code when the record that `kaynak` names was found and written, else null.
    Json _teshis_proje_yaz(const std::string& anahtar, const std::string& kod, const Json& kaynak);
    // The record (in place) that a source descriptor names; null when none.
    Json* _teshis_kaydi_bul(const Json& kaynak);
    // The window's record list of a list name; null for another name or a missing list.
    Json* _teshis_listesi(const Json& liste);
    // The status bar text for `sure_ms`; any failure is ignored.
    void _teshis_durum_mesaji(const QString& metin, int sure_ms);

    // The live identity store itself (made empty when the window has none).
    Json& _teshis_canli_deposu();
    // Writes one live identity (the empty code removes it), evicting the oldest
    // beyond TESHIS_CANLI_AZAMI; returns `kod`.
    std::string _teshis_canli_yaz(const std::string& anahtar, const std::string& kod);
    // The whole store to the page in one call.
    void teshis_canli_it();
    // Removes the entries whose key begins with `onek`, each cleared on the page; their count.
    int teshis_canli_temizle(const QString& onek);
    // The store's bound now: TESHIS_CANLI_AZAMI cut to a whole number >= 0; 5000 when not set
    // or not a number (warned).
    static long long _teshis_canli_azami();
    // The right that editing a project list asks for; empty for a name that is not a list.
    static std::string_view _teshis_yetkisi(const Json& liste);

    // Told of every status message before it is shown (tests).
    std::function<void(const QString& metin, int sure_ms)> _teshis_durum_kaydi;


protected:
    MainWindow& win();

private:
    enum class ProjeSonucu { yazildi, bulunamadi, yetkisiz };
    ProjeSonucu _teshis_projeye_yaz(const std::string& anahtar, const std::string& kod, const Json& kaynak);
};
