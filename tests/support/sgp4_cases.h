#pragma once
// The standard SGP4 verification set (Debian's python3-sgp4 ships its data
// files SGP4-VER.TLE and tcppver.out): two-line element sets with their time
// spans, and the reference states at every listed minute.

#include "utils/sgp4.h"

#include <QFile>
#include <QString>
#include <QStringList>

#include <cmath>
#include <string>
#include <vector>

namespace sgp4_cases {

inline const char* kDataDir = "/usr/lib/python3/dist-packages/sgp4";

struct Sample {
    double tsince = 0;
    sgp4::Vec3 r{}, v{};
};

struct Case {
    long satnum = 0;
    std::string line1, line2;
    double start = 0, stop = 0, step = 0;
    // Elements as read from the lines (degrees, revolutions per day).
    int year = 0;
    double epoch_days = 0;  // day of year with fraction
    double bstar = 0, ecco = 0, incl = 0, raan = 0, argp = 0, mo = 0, mean_motion = 0;
    std::vector<Sample> expected;
};

inline double field(const std::string& s, std::size_t from, std::size_t len) {
    if (from >= s.size()) return 0.0;
    const std::string part = s.substr(from, len);
    const auto first = part.find_first_not_of(' ');
    if (first == std::string::npos) return 0.0;
    return std::stod(part.substr(first));
}

// "12345-3" with an implied leading decimal point and a power of ten.
inline double implied_exponent(const std::string& s, std::size_t from) {
    std::string mant = s.substr(from, 6);
    const std::string expo = s.substr(from + 6, 2);
    double sign = 1.0;
    auto first = mant.find_first_not_of(' ');
    if (first == std::string::npos) return 0.0;
    mant = mant.substr(first);
    if (mant[0] == '-' || mant[0] == '+') {
        if (mant[0] == '-') sign = -1.0;
        mant = mant.substr(1);
    }
    const double m = std::stod("0." + mant);
    const int e = std::stoi(expo);
    return sign * m * std::pow(10.0, e);
}

// Calendar parts of a day of year (with fraction).
struct Calendar {
    int year, mon, day, hr, minute;
    double sec;
};
inline Calendar days2mdhms(int year, double days) {
    int lmonth[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int dayofyr = static_cast<int>(std::floor(days));
    if (year % 4 == 0) lmonth[1] = 29;
    int i = 1, inttemp = 0;
    while (dayofyr > inttemp + lmonth[i - 1] && i < 12) {
        inttemp += lmonth[i - 1];
        ++i;
    }
    Calendar c{};
    c.year = year;
    c.mon = i;
    c.day = dayofyr - inttemp;
    double temp = (days - dayofyr) * 24.0;
    c.hr = static_cast<int>(std::floor(temp));
    temp = (temp - c.hr) * 60.0;
    c.minute = static_cast<int>(std::floor(temp));
    c.sec = (temp - c.minute) * 60.0;
    return c;
}

// Days since 1949-12-31 00:00 UT of the case's epoch.
inline double epoch_1949(const Case& k) {
    const Calendar c = days2mdhms(k.year, k.epoch_days);
    const sgp4::JulianDate j = sgp4::jday(c.year, c.mon, c.day, c.hr, c.minute, c.sec);
    return (j.jd - sgp4::JD_1949_12_31) + j.fr;
}

inline sgp4::Satrec init_record(const Case& k, char mode = 'i') {
    constexpr double deg = 3.14159265358979323846 / 180.0;
    const double xpdotp = 1440.0 / (2.0 * 3.14159265358979323846);
    sgp4::Satrec rec;
    sgp4::sgp4init(sgp4::GravConst::wgs72, mode, k.satnum, epoch_1949(k), k.bstar, 0.0, 0.0, k.ecco, k.argp * deg,
                   k.incl * deg, k.mo * deg, k.mean_motion / xpdotp, k.raan * deg, rec);
    return rec;
}

// The minutes the reference program visits: the epoch, then start..stop by step.
inline std::vector<double> schedule(const Case& k) {
    std::vector<double> out{0.0};
    double t = std::fabs(k.start) > 1e-8 ? k.start - k.step : k.start;
    while (t < k.stop) {
        t += k.step;
        if (t > k.stop) t = k.stop;
        out.push_back(t);
    }
    return out;
}

inline QStringList read_lines(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).split('\n');
}

// Every case in file order; empty when the files are missing.
inline std::vector<Case> load() {
    std::vector<Case> cases;
    const QStringList tle = read_lines(QString(kDataDir) + "/SGP4-VER.TLE");
    std::string l1;
    for (QString line : tle) {
        line = line.trimmed();
        if (line.startsWith('#') || line.isEmpty()) continue;
        const std::string s = line.toStdString();
        if (s[0] == '1') {
            l1 = s;
            continue;
        }
        if (s[0] != '2' || l1.empty()) continue;
        Case k;
        k.line1 = l1;
        k.line2 = s;
        k.satnum = std::stol(l1.substr(2, 5));
        const int yy = std::stoi(l1.substr(18, 2));
        k.year = yy < 57 ? 2000 + yy : 1900 + yy;
        k.epoch_days = field(l1, 20, 12);
        k.bstar = implied_exponent(l1, 53);
        k.incl = field(s, 8, 8);
        k.raan = field(s, 17, 8);
        k.ecco = std::stod("0." + s.substr(26, 7));
        k.argp = field(s, 34, 8);
        k.mo = field(s, 43, 8);
        k.mean_motion = field(s, 52, 11);
        const QStringList span = QString::fromStdString(s.substr(69)).split(' ', Qt::SkipEmptyParts);
        if (span.size() >= 3) {
            k.start = span[0].toDouble();
            k.stop = span[1].toDouble();
            k.step = span[2].toDouble();
        }
        cases.push_back(k);
        l1.clear();
    }

    const QStringList out = read_lines(QString(kDataDir) + "/tcppver.out");
    int index = -1;
    for (const QString& line : out) {
        const QStringList f = line.split(' ', Qt::SkipEmptyParts);
        if (f.size() == 2 && f[1] == "xx") {
            ++index;
            continue;
        }
        if (f.size() < 7 || index < 0 || index >= static_cast<int>(cases.size())) continue;
        Sample smp;
        smp.tsince = f[0].toDouble();
        for (int i = 0; i < 3; ++i) {
            smp.r[i] = f[1 + i].toDouble();
            smp.v[i] = f[4 + i].toDouble();
        }
        cases[index].expected.push_back(smp);
    }
    return cases;
}

}  // namespace sgp4_cases
