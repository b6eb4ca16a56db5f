#pragma once
// Helpers shared by the live-feed files.

#include "utils/logger.h"

#include <QString>

class QWidget;

namespace live_feeds_internal {

logging::Logger& log();
// A modal box parented to `ebeveyn`, its text shown as plain text.
void kutu(QWidget* ebeveyn, bool uyari, const QString& baslik, const QString& metin);
// The session user holds "run_live_analysis".
bool yetkili();

}  // namespace live_feeds_internal
