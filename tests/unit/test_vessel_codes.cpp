// The AIS code tables: category of every boundary ship type, status texts,
// category labels and the "seen ago" text.

#include "utils/vessel_codes.h"

#include <QtTest>

using namespace vessel_codes;

Q_DECLARE_METATYPE(std::string)

class TestVesselCodes : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void ship_type_category_data() {
        QTest::addColumn<Json>("kod");
        QTest::addColumn<Json>("aton");
        QTest::addColumn<QString>("cat");
        const Json no = false;
        QTest::newRow("70") << Json(70) << no << "cargo";
        QTest::newRow("text 70") << Json("70") << no << "cargo";
        QTest::newRow("text 79 in blanks") << Json(" 79 ") << no << "cargo";
        QTest::newRow("70.9") << Json(70.9) << no << "cargo";
        QTest::newRow("text 70.0") << Json("70.0") << no << "other";
        struct Row {
            int code;
            const char* cat;
        };
        for (const Row& r : {Row{19, "other"}, {20, "hsc_pleasure"}, {29, "hsc_pleasure"}, {30, "fishing"},
                             {31, "tug_special"}, {34, "tug_special"}, {35, "military"}, {36, "hsc_pleasure"},
                             {37, "hsc_pleasure"}, {38, "other"}, {39, "other"}, {40, "hsc_pleasure"},
                             {49, "hsc_pleasure"}, {50, "tug_special"}, {54, "tug_special"}, {55, "military"},
                             {56, "other"}, {57, "other"}, {58, "tug_special"}, {59, "military"}, {60, "passenger"},
                             {69, "passenger"}, {79, "cargo"}, {80, "tanker"}, {89, "tanker"}, {90, "other"},
                             {99, "other"}, {100, "other"}, {-1, "other"}, {0, "other"}})
            QTest::newRow(std::to_string(r.code).c_str()) << Json(r.code) << no << r.cat;
        QTest::newRow("absent") << Json() << no << "other";
        QTest::newRow("letters") << Json("abc") << no << "other";
        QTest::newRow("aton true wins") << Json(70) << Json(true) << "atonav";
        QTest::newRow("aton text wins") << Json("x") << Json("1") << "atonav";
        QTest::newRow("aton 0") << Json(80) << Json(0) << "tanker";
        QTest::newRow("aton absent") << Json(60) << Json() << "passenger";
    }
    void ship_type_category() {
        QFETCH(Json, kod);
        QFETCH(Json, aton);
        QFETCH(QString, cat);
        QCOMPARE(QString::fromStdString(ship_type_cat(kod, aton)), cat);
    }

    void nav_status_texts_data() {
        QTest::addColumn<Json>("kod");
        QTest::addColumn<QString>("text");
        QTest::newRow("0") << Json(0) << "Seyir halinde (makine)";
        QTest::newRow("text 5") << Json("5") << "Bağlı (rıhtımda)";
        QTest::newRow("3.9") << Json(3.9) << "Manevra kabiliyeti kısıtlı";
        QTest::newRow("11 em dash") << Json(11) << "Yedekleme \u2014 arkadan itme";
        QTest::newRow("15") << Json(15) << "Tanımlanmamış";
        QTest::newRow("16") << Json(16) << "Tanımlanmamış";
        QTest::newRow("-1") << Json(-1) << "Tanımlanmamış";
        QTest::newRow("absent") << Json() << "";
        QTest::newRow("empty text") << Json("") << "";
        QTest::newRow("text 3.0") << Json("3.0") << "";
        QTest::newRow("letters") << Json("abc") << "";
    }
    void nav_status_texts() {
        QFETCH(Json, kod);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(nav_status_text(kod)), text);
    }

    void labels_and_tables() {
        QCOMPARE(QString::fromStdString(category_label(Json("military"))), QString("Askeri / Devlet"));
        QCOMPARE(QString::fromStdString(category_label(Json("atonav"))), QString("Seyir Yardımcısı"));
        QCOMPARE(QString::fromStdString(category_label(Json("Military"))), QString("Diğer / Bilinmeyen"));
        QCOMPARE(QString::fromStdString(category_label(Json())), QString("Diğer / Bilinmeyen"));
        QCOMPARE(SHIP_CATEGORIES.size(), std::size_t(9));
        for (std::size_t i = 0; i < SHIP_CATEGORIES.size(); ++i) QCOMPARE(CATEGORY_IDS[i], std::string(SHIP_CATEGORIES[i].key));
        QCOMPARE(CATEGORY_IDS.back(), std::string("other"));
        QCOMPARE(std::string(SHIP_CATEGORIES[7].plural), std::string("Seyir Yardımcıları (AtoN)"));
        QCOMPARE(NAV_STATUS.size(), std::size_t(16));
    }

    void age_texts_data() {
        QTest::addColumn<Json>("saniye");
        QTest::addColumn<QString>("text");
        QTest::newRow("absent") << Json() << "0 sn önce";
        QTest::newRow("0") << Json(0) << "0 sn önce";
        QTest::newRow("59") << Json(59) << "59 sn önce";
        QTest::newRow("59.9") << Json(59.9) << "59 sn önce";
        QTest::newRow("60") << Json(60) << "1 dk önce";
        QTest::newRow("119") << Json(119) << "1 dk önce";
        QTest::newRow("3599") << Json(3599) << "59 dk önce";
        QTest::newRow("3600") << Json(3600) << "1 sa önce";
        QTest::newRow("7199") << Json(7199) << "1 sa önce";
        QTest::newRow("172800") << Json(172800) << "48 sa önce";
        QTest::newRow("-30") << Json(-30) << "-30 sn önce";
        QTest::newRow("letters") << Json("abc") << "";
    }
    void age_texts() {
        QFETCH(Json, saniye);
        QFETCH(QString, text);
        QCOMPARE(QString::fromStdString(yas_metni(saniye)), text);
    }
};

QTEST_GUILESS_MAIN(TestVesselCodes)
#include "test_vessel_codes.moc"
