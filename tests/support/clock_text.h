#pragma once
// Time stamps relative to now, as the records of shared QNH carry them.

#include <QDateTime>

#include <string>

namespace clock_text {

// UTC `hours` ago (negative: ahead), "yyyy-MM-ddTHH:mm:ssZ".
inline std::string ago(double hours) {
    return QDateTime::currentDateTimeUtc().addSecs(qint64(-hours * 3600)).toString("yyyy-MM-ddTHH:mm:ssZ").toStdString();
}

}  // namespace clock_text
