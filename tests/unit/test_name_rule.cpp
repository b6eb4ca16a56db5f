// The one name rule: each kind's bound in characters, hidden and bidi
// characters refused, the joiners and selectors of real writing taken in every
// name but a user name, which also takes no blank at either end and is judged by
// the spoof checker.

#include "config.h"
#include "utils/name_rule.h"

#include <QtTest>

using name_rule::Fault;
using name_rule::Kind;

Q_DECLARE_METATYPE(name_rule::Kind)

class TestNameRule : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { config::reset_overrides(); }

    void names_data() {
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<int>("fault");  // -1: taken; else Fault::What
        const int ok = -1, long_ = int(Fault::What::too_long), hidden = int(Fault::What::hidden),
                  blank = int(Fault::What::blank_ends);
        const QString zwsp = QStringLiteral("ed\u200Bitor"), rlo = QStringLiteral("edi\u202Etor");
        const QString persian = QStringLiteral("خرم\u200Cآباد"), anchor = QStringLiteral("⚓\uFE0F Liman");
        QTest::newRow("record at its bound") << Kind::record << QString(100, 'a') << ok;
        QTest::newRow("record past it") << Kind::record << QString(101, 'a') << long_;
        // Counted in characters: 100 emoji are 200 UTF-16 units.
        QTest::newRow("record of 100 emoji") << Kind::record << QString::fromUcs4(std::u32string(100, U'🛰').c_str()) << ok;
        QTest::newRow("record with a zero-width space") << Kind::record << zwsp << hidden;
        QTest::newRow("record with an override") << Kind::record << rlo << hidden;
        QTest::newRow("record with a line break") << Kind::record << QStringLiteral("a\nb") << hidden;
        QTest::newRow("Persian place") << Kind::record << persian << ok;
        QTest::newRow("anchor radar") << Kind::record << anchor << ok;
        QTest::newRow("category emoji sequence") << Kind::category << QStringLiteral("👩🏽\u200D💻") << ok;
        QTest::newRow("category past its bound") << Kind::category << QString(153, 'k') << long_;
        QTest::newRow("project past its bound") << Kind::project << QString(101, 'p') << long_;
        QTest::newRow("project with an override") << Kind::project << rlo << hidden;
        QTest::newRow("group at 60") << Kind::group << QString(60, 'g') << ok;
        QTest::newRow("group past 60") << Kind::group << QString(61, 'g') << long_;
        QTest::newRow("group with an override") << Kind::group << rlo << hidden;
        QTest::newRow("display name past 100") << Kind::display_name << QString(101, 'd') << long_;
        QTest::newRow("display name with a zero-width space") << Kind::display_name << zwsp << hidden;
        QTest::newRow("display name in Persian") << Kind::display_name << persian << ok;
        QTest::newRow("zone alert at 200") << Kind::zone_alert << QString(200, 'z') << ok;
        QTest::newRow("zone alert past 200") << Kind::zone_alert << QString(201, 'z') << long_;
        QTest::newRow("zone alert with a tab") << Kind::zone_alert << QStringLiteral("a\tb") << hidden;
        QTest::newRow("user name at 64") << Kind::user_name << QString(64, 'u') << ok;
        QTest::newRow("user name past 64") << Kind::user_name << QString(65, 'u') << long_;
        QTest::newRow("user name with a zero-width space") << Kind::user_name << zwsp << hidden;
        QTest::newRow("user name with an override") << Kind::user_name << rlo << hidden;
        QTest::newRow("user name with a NUL") << Kind::user_name << QString::fromUtf8("ed\0itor", 7) << hidden;
        // Even a joiner that is writing elsewhere makes a second name that reads alike.
        QTest::newRow("user name with a joiner") << Kind::user_name << persian << hidden;
        QTest::newRow("user name with a selector") << Kind::user_name << QStringLiteral("a\uFE0F") << hidden;
        QTest::newRow("user name with a trailing blank") << Kind::user_name << QStringLiteral("admin ") << blank;
        QTest::newRow("user name with a leading no-break space") << Kind::user_name << QStringLiteral("\u00A0admin") << blank;
        QTest::newRow("user name with a blank inside") << Kind::user_name << QStringLiteral("ad min") << ok;
        QTest::newRow("empty is each door's business") << Kind::user_name << QString() << ok;
        // Names that read as another: a second script, a blank that is no space, a letter that draws nothing.
        const int spoof = int(Fault::What::spoof);
        QTest::newRow("user name with a Braille blank") << Kind::user_name << QStringLiteral("admin\u2800") << spoof;
        QTest::newRow("user name of Braille blanks alone") << Kind::user_name << QStringLiteral("\u2800\u2800") << spoof;
        QTest::newRow("user name with a Khmer vowel that draws nothing") << Kind::user_name << QStringLiteral("admin\u17B4") << spoof;
        QTest::newRow("user name with a Cyrillic a") << Kind::user_name << QStringLiteral("\u0430dmin") << spoof;
        QTest::newRow("user name with a no-break space inside") << Kind::user_name << QStringLiteral("ed\u00A0itor") << spoof;
        QTest::newRow("user name with a Hangul filler") << Kind::user_name << QStringLiteral("ed\u3164itor") << hidden;
        QTest::newRow("user name with a Greek omicron") << Kind::user_name << QStringLiteral("r\u03BFot") << spoof;
        // One script is a name, whichever it is.
        QTest::newRow("user name in Turkish") << Kind::user_name << QStringLiteral("ılgın.şükrü") << ok;
        QTest::newRow("user name in Cyrillic alone") << Kind::user_name << QStringLiteral("иван") << ok;
        QTest::newRow("user name in Persian alone") << Kind::user_name << QStringLiteral("علی") << ok;
        QTest::newRow("user name as a mail address") << Kind::user_name << QStringLiteral("ali.veli+1@site.tr") << ok;
        // A mark that draws nothing new, or one typed apart from its letter, reads as the name without it.
        const int loose = int(Fault::What::loose_mark);
        QTest::newRow("user name with a dot on an i") << Kind::user_name << QStringLiteral("edi\u0307tor") << loose;
        QTest::newRow("user name with a dot on a dotless i") << Kind::user_name << QStringLiteral("\u0131\u0307lkay") << loose;
        QTest::newRow("user name with a dot typed apart") << Kind::user_name << QStringLiteral("editor\u0307") << loose;
        QTest::newRow("user name with a cedilla typed apart") << Kind::user_name << QStringLiteral("s\u0327ule") << loose;
        QTest::newRow("user name with a capital dotted I") << Kind::user_name << QStringLiteral("İLGİN") << ok;
        QTest::newRow("user name with its letters whole") << Kind::user_name << QStringLiteral("şule.çağrı") << ok;
        // Record names keep their rule: only hidden characters are refused there.
        QTest::newRow("record with a Cyrillic a") << Kind::record << QStringLiteral("\u0430dmin") << ok;
        QTest::newRow("record with a no-break space") << Kind::record << QStringLiteral("R\u00A01") << ok;
    }
    void names() {
        QFETCH(Kind, kind);
        QFETCH(QString, name);
        QFETCH(int, fault);
        const auto f = name_rule::check(kind, name.toStdString());
        QCOMPARE(f ? int(f->what) : -1, fault);
        if (f) QCOMPARE(f->max, name_rule::max_chars(kind));
    }

    // The group's bound is the group model's setting.
    void group_bound_follows_its_setting() {
        config::set("GROUP_MODEL_AD_UZUNLUGU", 10);
        QCOMPARE(name_rule::max_chars(Kind::group), std::size_t(10));
        QVERIFY(name_rule::check(Kind::group, std::string(11, 'g')));
    }

    // Two user names are one when they read alike: one confusable skeleton,
    // in any case. A Turkish reader tells ı from i and I from İ in every case
    // form; a capital I is the capital of ı and, in every other language, of i.
    void user_names_that_read_alike_data() {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("one");
        const struct {
            const char* a;
            const char* b;
            bool one;
        } pairs[] = {
            {"ılgın", "ilgin", false},      {"sıla", "sila", false},       {"ılkay", "ilkay", false},
            {"adm\u0131n", "admin", false}, {"ILGIN", "İLGİN", false},     {"Ilgın", "İlgin", false},
            {"ılgın", "ILGIN", true},       {"ilgin", "İLGİN", true},      {"Ilgın", "ILGIN", true},
            {"Admin", "admin", true},       {"ADMIN", "admin", true},      {"ADMIN", "Admin", true},
            {"ŞÜKRÜ", "şükrü", true},       {"şule", "sule", false},       {"edi\u0307tor", "editor", true},
            {"vi\u0307ewer", "viewer", true}, {"\u0131\u0307lkay", "ilkay", true}, {"ＡＤＭＩＮ", "admin", true},
            {"adrnin", "admin", true},      {"\u0430dmin", "admin", true}, {"admin", "admin", true},
            {"editor", "ed itor", false},   {"yuk1", "yuk11", false},
        };
        for (const auto& p : pairs)
            QTest::newRow((std::string(p.a) + " / " + p.b).c_str()) << QString::fromUtf8(p.a) << QString::fromUtf8(p.b) << p.one;
    }
    void user_names_that_read_alike() {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, one);
        QCOMPARE(name_rule::reads_alike(a.toStdString(), b.toStdString()), one);
        QCOMPARE(name_rule::reads_alike(b.toStdString(), a.toStdString()), one);
    }

    void turkish_messages() {
        QCOMPARE(name_rule::turkce("ad (name)", Fault{Fault::What::too_long, 150, 100}),
                 std::string("ad (name) en çok 100 karakter olabilir (150 karakter)"));
        QCOMPARE(name_rule::turkce("Kullanıcı adı", Fault{Fault::What::blank_ends, 6, 64}),
                 std::string("Kullanıcı adı boşlukla başlayamaz ya da bitemez"));
    }

    void shortest_password_in_characters() {
        QVERIFY(name_rule::short_password("a"));
        QVERIFY(name_rule::short_password("1234567"));
        QVERIFY(!name_rule::short_password("12345678"));
        // Seven characters in fourteen UTF-16 units are still seven.
        QVERIFY(name_rule::short_password(QString::fromUcs4(std::u32string(7, U'🔑').c_str()).toStdString()));
    }
};

QTEST_GUILESS_MAIN(TestNameRule)
#include "test_name_rule.moc"
