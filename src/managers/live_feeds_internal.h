#pragma once
// Helpers shared by the live-feed files.

#include "utils/json_text.h"
#include "utils/logger.h"

#include <functional>
#include <optional>
#include <string>

#include <QString>

class MainWindow;
class QObject;
class QThread;
class QWidget;

namespace live_feeds_internal {

logging::Logger& log();
// A modal box parented to `ebeveyn`, its text shown as plain text.
void kutu(QWidget* ebeveyn, bool uyari, const QString& baslik, const QString& metin);
// The session user holds "run_live_analysis".
bool yetkili();

// Ends a feed's thread: quit, then wait `ilk_ms` and, logging `uyari`, `ek_ms`
// more. A thread still running is never killed: detached from the window, it
// and its worker are deleted once it ends. True when it had ended.
bool akis_threadini_bitir(QThread* thread, QObject* worker, int ilk_ms, int ek_ms, const QString& uyari);
// The session token as a worker asks for it before each request, from its own thread.
std::function<std::optional<std::string>()> token_saglayici(const MainWindow& w);
// A feed's list text as a JSON array; throws for anything else.
Json liste_oku(const QString& metin, const char* ne);
// Records by the text of their id, a later one winning; entries that are not
// maps or have no id are left out with one warning. The kept ones go to `gecerli`.
Json kayit_haritasi(const Json& liste, Json* gecerli, const QString& etiket);

}  // namespace live_feeds_internal
