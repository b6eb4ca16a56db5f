// The assistant's logbook file: appends, the local read and merge, the training
// file and the workbook (read back by utils/xlsx_reader and by openpyxl).

#include "ai_agent/defter.h"
#include "ai_agent/rag.h"
#include "config.h"
#include "server/account_control.h"
#include "support/log_capture.h"
#include "utils/xlsx_reader.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

namespace {

// Joins a repository-relative path to the TARVISK_SOURCE_ROOT macro, so the helper script is found
// whatever folder the test is started from. The macro has to expand to a string literal, because
// QStringLiteral accepts nothing else.
QString src(const QString& rel) { return QStringLiteral(TARVISK_SOURCE_ROOT) + "/" + rel; }

// A file that cannot be opened gives the same empty array as an empty file. Where that difference
// matters, the caller has to check QFile::exists first.
QByteArray read_all(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}
// Replaces the previous content and does not create parent folders. It throws rather than
// returning a flag, so a test never goes on with a fixture that could not be opened for writing.
void write_all(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) throw std::runtime_error("cannot write " + path.toStdString());
    f.write(bytes);
}
// The file's lines as JSON values.
std::vector<Json> lines_of(const QString& path) {
    std::vector<Json> out;
    // Splitting after the final newline leaves an empty last piece, which is why empty pieces are
    // passed over. Every other piece must parse.
    for (const QByteArray& l : read_all(path).split('\n'))
        if (!l.isEmpty()) out.push_back(json_text::loads(l.toStdString()));
    return out;
}
// Lists the keys in the order the object holds them, so the tests can pin the written key order
// and not just the content.
std::vector<std::string> keys_of(const Json& o) {
    std::vector<std::string> k;
    for (const auto& [key, v] : o.items()) k.push_back(key);
    return k;
}
// Builds logbook content by hand, one compact line per row. The reading tests use it so that they
// do not depend on what kayit_ekle adds to a record.
QByteArray jsonl(std::initializer_list<Json> rows) {
    QByteArray b;
    for (const Json& r : rows) b += QByteArray::fromStdString(json_text::compact(r)) + "\n";
    return b;
}
// Reduces a result list to its ids, so one comparison checks both which records came back and in
// what order. Each row needs a string `id`.
std::vector<std::string> ids_of(const Json& list) {
    std::vector<std::string> ids;
    for (const Json& r : list) ids.push_back(r["id"].get<std::string>());
    return ids;
}

// Reads the styles through openpyxl, a library independent of the code that wrote the workbook. It
// needs /usr/bin/python3 with openpyxl installed. `rows` counts the header, so four records are
// asked for as 5.
Json openpyxl_styles(const QString& path, int rows) {
    QProcess p;
    p.start("/usr/bin/python3", {src("tests/support/xlsx_styles.py"), path, QString::number(rows)});
    // waitForFinished also returns false when the process could not start, so a missing
    // interpreter ends here just like a run over 30 seconds. The exit code is looked at only after
    // the process has ended.
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        throw std::runtime_error("openpyxl: " + QString::fromUtf8(p.readAllStandardError()).toStdString());
    return json_text::loads(p.readAllStandardOutput().toStdString());
}

}  // namespace

// Each slot is a separate test, but the configuration, the signed-in user and the temporary folder
// are shared by them all. init() puts back the parts that would otherwise carry over.
class TestAiDefter : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Everything the tests name through here lies in one temporary folder, which QTemporaryDir
    // deletes along with the test object.
    QString path(const QString& name) const { return dir.filePath(name); }
    std::string spath(const QString& name) const { return path(name).toStdString(); }

private slots:
    // Qt calls this before each test. The empty server address keeps reads on the local file, and
    // the logbook is removed so that record counts start from zero. Other files in the folder
    // stay, so a test must not assume that a name used elsewhere is free.
    void init() {
        config::set("AI_SERVER_URL", "");
        config::set("AI_EPISODE_LOG_PATH", spath("defter.jsonl"));
        // The signed-in user is process-wide and ends up in every record without a user of its
        // own, so a name left by an earlier test would change the expected lines.
        account_control::account_control().current_user.reset();
        QFile::remove(path("defter.jsonl"));
    }
    void cleanupTestCase() {
        config::set("AI_EPISODE_LOG_PATH", nullptr);
        config::set("AI_SERVER_URL", nullptr);
    }

    // ---- appends ----

    void default_path_is_the_program_folder_unless_set() {
        // An empty setting counts as no setting and leads to the default under the program folder.
        config::set("AI_EPISODE_LOG_PATH", "");
        QCOMPARE(QString::fromStdString(defter::_varsayilan_defter_yolu()),
                 QDir(QString::fromStdString(config::get_app_dir())).filePath("_data/ai_episodes.jsonl"));
        // A configured path comes back exactly as given: a relative one is not joined to the
        // program folder.
        config::set("AI_EPISODE_LOG_PATH", "rel/x.jsonl");
        QCOMPARE(defter::_varsayilan_defter_yolu(), std::string("rel/x.jsonl"));
    }

    // The target lies two folders below one that does not exist. Since `yok` must still be missing
    // afterwards, refusal has to come before any folder is created, not just before the write.
    void an_empty_record_or_a_list_writes_nothing() {
        const QString p = path("yok/alt/x.jsonl");
        QVERIFY(!defter::kayit_ekle(Json::object(), p.toStdString()));
        QVERIFY(!defter::kayit_ekle(Json::array({1, 2}), p.toStdString()));
        QVERIFY(!defter::kayit_ekle(nullptr, p.toStdString()));
        QVERIFY(!QDir(path("yok")).exists());
        // Feedback needs both an episode id and a verdict; an empty id or a null verdict is
        // refused in the same way.
        QVERIFY(!defter::geri_bildirim_ekle("", "up", nullptr, nullptr, "explicit", "", p.toStdString()));
        QVERIFY(!defter::geri_bildirim_ekle("e1", nullptr, nullptr, nullptr, "explicit", "", p.toStdString()));
        QVERIFY(!QDir(path("yok")).exists());
    }

    // The user is taken from the record if it has a non-empty one, then from the argument, then
    // from the signed-in user, and is otherwise an empty string. `kind` is always forced to
    // "episode", while `ts` is filled in only when the key is absent.
    void an_episode_line_sets_kind_ts_and_user_by_the_rules() {
        account_control::account_control().current_user = "oturum";
        // The time is in seconds, as in the log. One second is taken off so that rounding between
        // two clock readings cannot fail the comparison.
        const double before = double(QDateTime::currentMSecsSinceEpoch()) / 1000.0 - 1;
        QVERIFY(defter::kayit_ekle(Json{{"id", "a"}, {"kind", "zzz"}, {"message", "m"}}));  // kind in place, ts and user added
        QVERIFY(defter::kayit_ekle(Json{{"id", "b"}, {"ts", nullptr}, {"user", ""}}));      // null ts kept, empty user filled
        QVERIFY(defter::kayit_ekle(Json{{"id", "c"}, {"ts", 0}, {"user", "mehmet"}}, {}, "arg"));  // own user stays
        QVERIFY(defter::kayit_ekle(Json{{"id", "d"}}, {}, "arg"));                                 // the argument first
        account_control::account_control().current_user.reset();
        QVERIFY(defter::kayit_ekle(Json{{"id", "e"}, {"user", nullptr}}));                        // nobody signed in
        const auto l = lines_of(path("defter.jsonl"));
        QCOMPARE(l.size(), std::size_t(5));
        // `kind` was already in the record, so its value is replaced and it keeps second place. In
        // the next record it was absent and is therefore added at the end, after `user`.
        QCOMPARE(keys_of(l[0]), (std::vector<std::string>{"id", "kind", "message", "ts", "user"}));
        QCOMPARE(l[0]["kind"], Json("episode"));
        QVERIFY(l[0]["ts"].get<double>() >= before);
        QCOMPARE(l[0]["user"], Json("oturum"));
        QVERIFY(l[1]["ts"].is_null());
        QCOMPARE(l[1]["user"], Json("oturum"));
        QCOMPARE(keys_of(l[1]), (std::vector<std::string>{"id", "ts", "user", "kind"}));
        // Zero is a value like any other for `ts` and is not replaced by the current time.
        QCOMPARE(l[2]["ts"], Json(0));
        QCOMPARE(l[2]["user"], Json("mehmet"));
        QCOMPARE(l[3]["user"], Json("arg"));
        QCOMPARE(l[4]["user"], Json(""));
    }

    void turkish_letters_and_line_breaks_stay_on_one_line() {
        const std::string soru = "çğıİş radar\nikinci satır\r\tson";
        QVERIFY(defter::kayit_ekle(Json{{"id", "t"}, {"ts", 1.5}, {"user", "u"}, {"message", soru}}));
        const QByteArray raw = read_all(path("defter.jsonl"));
        // The breaks inside the message are written as backslash escapes, so the only real newline
        // is the one ending the record. The reader splits on newlines and depends on this.
        QCOMPARE(raw.count('\n'), 1);
        QVERIFY(raw.endsWith("\n") && !raw.endsWith("\r\n"));
        QVERIFY(raw.contains("çğıİş radar\\nikinci satır\\r\\tson"));
        QCOMPARE(raw, QByteArray("{\"id\": \"t\", \"ts\": 1.5, \"user\": \"u\", \"message\": \"çğıİş radar\\nikinci satır\\r\\tson\", \"kind\": \"episode\"}"
                                 "\n"));
    }

    void a_feedback_line_has_its_keys_in_order() {
        account_control::account_control().current_user = "oturum";
        QVERIFY(defter::geri_bildirim_ekle("e1", "up"));
        // The numeric id 7 is stored as the text "7", which lets it match text ids when merging.
        // The last argument is laid over the finished line: `kind` and `reason` are overwritten
        // where they stand, so "r2" beats "user_edit", and `extra` goes to the end.
        QVERIFY(defter::geri_bildirim_ekle(7, "down", "   ", "  düzelt  ", "user_edit", "ali", {},
                                           Json{{"kind", "ozel"}, {"extra", 1}, {"reason", "r2"}}));
        const auto l = lines_of(path("defter.jsonl"));
        QCOMPARE(keys_of(l[0]), (std::vector<std::string>{"kind", "episode_id", "ts", "user", "verdict", "reason"}));
        QCOMPARE(l[0]["user"], Json("oturum"));
        QCOMPARE(l[0]["reason"], Json("explicit"));
        QCOMPARE(keys_of(l[1]), (std::vector<std::string>{"kind", "episode_id", "ts", "user", "verdict", "reason", "note",
                                                           "corrected_response", "extra"}));
        QCOMPARE(l[1]["kind"], Json("ozel"));
        QCOMPARE(l[1]["episode_id"], Json("7"));
        // A blank note is trimmed to "" but its key is still written. A null note, as in the first
        // line, leaves the key out altogether.
        QCOMPARE(l[1]["note"], Json(""));
        QCOMPARE(l[1]["corrected_response"], Json("düzelt"));
        QCOMPARE(l[1]["reason"], Json("r2"));
        QCOMPARE(l[1]["user"], Json("ali"));
    }

    void a_folder_that_cannot_be_made_warns_and_fails() {
        // An ordinary file stands where a folder is needed, so creating the folder fails whatever
        // rights the test runs with.
        write_all(path("dosya"), "x");
        const std::string bad = spath("dosya/alt/x.jsonl");
        config::set("AI_EPISODE_LOG_PATH", bad);
        log_capture::LogCapture cap;
        QVERIFY(!defter::kayit_ekle(Json{{"id", "a"}}));
        // A failed append returns false and logs a warning instead of throwing, so a logbook
        // problem does not interrupt the caller.
        QVERIFY(cap.has("YZ defterine bölüm yazılamadı (" + bad + "): "));
        QVERIFY(!defter::geri_bildirim_ekle("a", "up"));
        QVERIFY(cap.has("YZ defterine geri bildirim yazılamadı: "));
        // A path that names a folder.
        config::set("AI_EPISODE_LOG_PATH", dir.path().toStdString());
        QVERIFY(!defter::kayit_ekle(Json{{"id", "a"}}));
    }

    void threads_append_whole_lines() {
        // Lines of about 20,000 bytes make it likely that an append written in several pieces
        // would be mixed with the other thread's line.
        const std::string big(20000, 'x');
        auto work = [&](const char* who) {
            for (int i = 0; i < 200; ++i) defter::kayit_ekle(Json{{"id", std::string(who) + std::to_string(i)}, {"m", big}});
        };
        // Both threads must be joined before reading: they use `work` and `big` by reference, and
        // the file is complete only then.
        std::thread a(work, "a"), b(work, "b");
        a.join();
        b.join();
        const auto l = lines_of(path("defter.jsonl"));  // throws on a torn line
        // The workers ignore the result of kayit_ekle, so this count, 2 threads times 200 lines,
        // is what reveals a lost append.
        QCOMPARE(l.size(), std::size_t(400));
        for (const Json& j : l) QCOMPARE(j["m"].get_ref<const std::string&>().size(), big.size());
    }

    // ---- reading and merging ----

    void feedback_merges_by_the_rules() {
        // Feedback rows are matched to episodes by `episode_id`. The last row refers to an id that
        // no episode has, and it must not create a record.
        write_all(path("defter.jsonl"),
                  jsonl({Json{{"id", "ud"}, {"ts", 1}, {"user", "a"}},
                         Json{{"kind", "feedback"}, {"episode_id", "ud"}, {"verdict", "up"}, {"note", "ilk"}, {"user", "f1"}},
                         Json{{"kind", "feedback"}, {"episode_id", "ud"}, {"verdict", "down"}, {"user", "f2"}},
                         Json{{"id", "ui"}, {"ts", 2}},
                         Json{{"kind", "feedback"}, {"episode_id", "ui"}, {"verdict", "up"}, {"user", "u"}},
                         Json{{"kind", "feedback"}, {"episode_id", "ui"}, {"verdict", "implicit_negative"}},
                         Json{{"id", "i"}, {"ts", 3}, {"user", "b"}},
                         Json{{"kind", "feedback"}, {"episode_id", "i"}, {"verdict", "implicit_negative"}},
                         Json{{"id", "none"}, {"ts", 4}, {"user", "c"}, {"feedback", "up"}, {"corrected_response", "eski"}},
                         Json{{"kind", "feedback"}, {"episode_id", "nowhere"}, {"verdict", "up"}}}));
        const auto [list, source] = defter::kayitlari_yukle_kaynakli();
        QCOMPARE(source, std::string("local"));
        // Newest first, by `ts`: 4, 3, 2, 1, the reverse of the order in the file.
        QCOMPARE(ids_of(list), (std::vector<std::string>{"none", "i", "ui", "ud"}));
        const Json& ud = list[3];
        // The later explicit verdict wins, so "up" followed by "down" ends as "down", while both
        // rows stay in `feedbacks`.
        QCOMPARE(ud["final_verdict"], Json("down"));
        QCOMPARE(ud["feedbacks"].size(), std::size_t(2));
        // The second feedback has no note, so the note of the first one survives. The user, in
        // contrast, comes from the later row.
        QCOMPARE(ud["user_note"], Json("ilk"));
        QCOMPARE(ud["feedback_user"], Json("f2"));
        // An implicit_negative arriving after an explicit "up" does not replace it. It counts only
        // when there is no explicit verdict, as for "i" below.
        QCOMPARE(list[2]["final_verdict"], Json("up"));
        QCOMPARE(list[2]["user"], Json("u"));  // no user of its own: who gave feedback
        QCOMPARE(list[1]["final_verdict"], Json("implicit_negative"));
        QCOMPARE(list[0]["final_verdict"], Json("up"));  // the line's own `feedback`
        QVERIFY(list[0]["user_note"].is_null());
        // The line carried its own `corrected_response` "eski", yet the merged record shows null:
        // corrections are taken from feedback rows, unlike the verdict, which may come from the
        // line.
        QVERIFY(list[0]["corrected_response"].is_null());
        QCOMPARE(list[0]["feedback_user"], Json(""));
        // The user filter runs on the merged record, so "ui" is found by a name it got only from
        // its feedback.
        QCOMPARE(ids_of(defter::kayitlari_yukle({}, nullptr, "auto", "u")), std::vector<std::string>{"ui"});
    }

    void one_id_twice_and_the_order_by_ts() {
        // The two "x" lines become one record: the later line overwrites `a` and adds `b`, while
        // `ts` 5 stays because the second line has none. "x" and "z" then tie at 5 and keep their
        // file order, and the record without `ts` goes last.
        write_all(path("defter.jsonl"),
                  jsonl({Json{{"id", "x"}, {"ts", 5}, {"a", 1}}, Json{{"id", "none"}}, Json{{"id", "y"}, {"ts", 9}},
                         Json{{"id", "x"}, {"b", 2}, {"a", 3}}, Json{{"id", "z"}, {"ts", 5}}}));
        const Json list = defter::kayitlari_yukle();
        QCOMPARE(ids_of(list), (std::vector<std::string>{"y", "x", "z", "none"}));
        QCOMPARE(list[1]["a"], Json(3));
        QCOMPARE(list[1]["b"], Json(2));
        QCOMPARE(keys_of(list[1])[0], std::string("id"));
    }

    void bad_lines_are_skipped_and_counted() {
        // Good records stand before and after the bad lines, which shows that reading carries on
        // past each of them.
        QByteArray b = jsonl({Json{{"id", "a"}, {"ts", 1}}});
        b += "{\n\n   \nnot json\n[1, 2]\n\"metin\"\n";
        b += "{\"id\": \"u\", \"m\": \"\xff\xfe\"}\n";  // not UTF-8
        // The value alone is SATIR_AZAMI characters long, so with its id and braces the line is
        // certainly over the limit.
        b += "{\"id\": \"big\", \"m\": \"" + QByteArray(int(defter::SATIR_AZAMI), 'x') + "\"}\n";
        b += jsonl({Json{{"id", "b"}, {"ts", 2}}});
        b += "{\"id\": \"partial\", \"ts\"";  // a line still being written
        write_all(path("defter.jsonl"), b);
        log_capture::LogCapture cap;
        const Json list = defter::kayitlari_yukle();
        QCOMPARE(ids_of(list), (std::vector<std::string>{"b", "a"}));
        // One warning covers the whole read, however many lines were skipped.
        QCOMPARE(cap.count("YZ defteri okunamadı ("), 1);
        // The two non-objects are the list and the bare string, which are valid JSON. Broken JSON,
        // the overlong line and the unfinished last line are dropped without entering this count
        // of 3.
        QVERIFY(cap.has("3 satır atlandı (1 UTF-8 değil, 2 nesne değil)"));
    }

    // A missing logbook is an empty one, not an error. Asking for "server" while no address is set
    // falls back to the file, and the returned source says "local" so the caller can tell.
    void missing_file_and_server_mode_without_server_read_locally() {
        QVERIFY(defter::kayitlari_yukle(spath("yok.jsonl")).empty());
        QCOMPARE(defter::kayitlari_yukle_kaynakli(spath("yok.jsonl")).second, std::string("local"));
        QCOMPARE(defter::kayitlari_yukle_kaynakli({}, nullptr, "local").first.size(), std::size_t(0));
        write_all(path("defter.jsonl"), jsonl({Json{{"id", "a"}}}));
        const auto [list, source] = defter::kayitlari_yukle_kaynakli({}, nullptr, "server");
        QCOMPARE(source, std::string("local"));
        QCOMPARE(list.size(), std::size_t(1));
    }

    void filter_codes() {
        // Each record triggers one condition, with falling `ts` values so that the expected lists
        // follow the order of this table. The feedback row is merged into "corr", which leaves six
        // records.
        write_all(path("defter.jsonl"),
                  jsonl({Json{{"id", "cancel"}, {"ts", 9}, {"canceled", true}},
                         Json{{"id", "nullapp"}, {"ts", 8}, {"tool_calls", Json::array({Json{{"name", "t"}, {"approved", nullptr}}})}},
                         Json{{"id", "refused"}, {"ts", 7}, {"tool_calls", Json::array({Json{{"name", "t"}, {"approved", false}}})}},
                         Json{{"id", "toolerr"}, {"ts", 6}, {"tool_calls", Json::array({Json{{"is_error", true}}})}},
                         Json{{"id", "corr"}, {"ts", 5}},
                         Json{{"kind", "feedback"}, {"episode_id", "corr"}, {"verdict", "down"}, {"corrected_response", "c"}},
                         Json{{"id", "err"}, {"ts", 4}, {"error", "x"}, {"false_claim", false}}}));
        // A tool call with `approved` false counts as an error, but one with null does not, so
        // "nullapp" is absent here and present under has_tools.
        QCOMPARE(ids_of(defter::kayitlari_yukle({}, "errors")),
                 (std::vector<std::string>{"cancel", "refused", "toolerr", "err"}));
        QCOMPARE(ids_of(defter::kayitlari_yukle({}, "has_tools")), (std::vector<std::string>{"nullapp", "refused", "toolerr"}));
        // "corr" has no note at all: a corrected response is enough for has_note.
        QCOMPARE(ids_of(defter::kayitlari_yukle({}, "has_note")), std::vector<std::string>{"corr"});
        QCOMPARE(ids_of(defter::kayitlari_yukle({}, "down")), std::vector<std::string>{"corr"});
        // An unknown filter code filters nothing and returns all six records.
        QCOMPARE(defter::kayitlari_yukle({}, "başka").size(), std::size_t(6));
    }

    // ---- training file ----

    void the_quality_selection() {
        // `extra` holds only what differs from an ordinary record. `final` and `corr` are the
        // test's own keys and go into a feedback line, not into the episode.
        struct Case {
            const char* id;
            Json extra;
            bool kept;
        };
        // An "up" needs no correction, while a "down" is kept only with a non-blank one. A false
        // claim or a cancellation excludes even an "up", but an error does not. A blank question
        // or answer always excludes the record.
        const std::vector<Case> cases = {
            {"up", Json{{"final", "up"}}, true},
            {"down_corr", Json{{"final", "down"}, {"corr", "doğrusu"}}, true},
            {"unrated", Json::object(), false},
            {"up_false_claim", Json{{"final", "up"}, {"false_claim", true}}, false},
            {"up_canceled", Json{{"final", "up"}, {"canceled", 1}}, false},
            {"up_error", Json{{"final", "up"}, {"error", "oldu"}}, true},
            {"blank_corr", Json{{"final", "down"}, {"corr", "   "}}, false},
            {"blank_question", Json{{"final", "up"}, {"message", "  "}}, false},
            {"no_answer", Json{{"final", "up"}, {"response", " "}}, false},
        };
        QByteArray b;
        // Each case gets a `ts` one lower than the one before, so the newest-first reading returns
        // them in table order and `kept` can be compared directly with `want`.
        double ts = 100;
        for (const Case& c : cases) {
            // The default texts have spaces around them, so the expected "soru up ğ" and "yanıt"
            // also prove the trimming.
            Json ep{{"id", c.id}, {"ts", ts--}, {"message", c.extra.value("message", Json(std::string("  soru ") + c.id + " ğ "))},
                    {"response", c.extra.value("response", Json(" yanıt "))}};
            for (const char* f : {"false_claim", "canceled", "error"})
                if (c.extra.contains(f)) ep[f] = c.extra[f];
            b += jsonl({ep});
            // "unrated" has neither key and so gets no feedback line, which is what makes it
            // unrated.
            if (c.extra.contains("final") || c.extra.contains("corr")) {
                Json fb{{"kind", "feedback"}, {"episode_id", c.id}, {"verdict", c.extra.value("final", Json("up"))}};
                if (c.extra.contains("corr")) fb["corrected_response"] = c.extra["corr"];
                b += jsonl({fb});
            }
        }
        write_all(path("defter.jsonl"), b);
        const Json out = defter::egitim_verisi_olustur(spath("defter.jsonl"));
        std::vector<std::string> kept;
        for (const Json& o : out) kept.push_back(o["metadata"]["episode_id"].get<std::string>());
        std::vector<std::string> want;
        for (const Case& c : cases)
            if (c.kept) want.push_back(c.id);
        QCOMPARE(kept, want);
        QCOMPARE(out[0]["instruction"], Json("soru up ğ"));
        QCOMPARE(out[0]["output"], Json("yanıt"));
        // The correction replaces the original answer as the output, and the metadata still
        // records the "down" verdict.
        QCOMPARE(out[1]["output"], Json("doğrusu"));
        QCOMPARE(out[1]["metadata"], (Json{{"episode_id", "down_corr"}, {"verdict", "down"}, {"is_corrected", true}}));
        // Everything with a question and an answer when quality is off.
        QCOMPARE(defter::egitim_verisi_olustur(spath("defter.jsonl"), {}, "alpaca", false).size(), std::size_t(7));
        QVERIFY(!QFile::exists(path("exports")));
    }

    void tool_texts_layouts_and_the_file() {
        write_all(path("defter.jsonl"),
                  jsonl({Json{{"id", "a"}, {"message", "İki araç"}, {"response", "tamam"}, {"feedback", "up"},
                              {"tool_calls", Json::array({Json{{"name", "list_radars"}, {"args", Json{{"il", "Çorum"}, {"n", 2}}}},
                                                          Json{{"name", "run_analysis"}}, Json{{"args", Json::object()}}})}}}));
        // Neither `yeni` nor `alt` exists yet; the export has to create them.
        const QString out = path("yeni/alt/egitim.jsonl");
        const Json a = defter::egitim_verisi_olustur(spath("defter.jsonl"), out.toStdString());
        // A call without `args` is shown with {}, and one without a name as None, so incomplete
        // tool calls still give a line each.
        QCOMPARE(a[0]["input"], Json("Araç: list_radars({\"il\": \"Çorum\", \"n\": 2})\nAraç: run_analysis({})\nAraç: None({})"));
        QCOMPARE(keys_of(a[0]), (std::vector<std::string>{"instruction", "input", "output", "metadata"}));
        // The arguments are JSON text inside a JSON string, hence the doubled escaping of their
        // quotes.
        QCOMPARE(read_all(out),
                 QByteArray("{\"instruction\": \"İki araç\", \"input\": \"Araç: list_radars({\\\"il\\\": \\\"Çorum\\\", \\\"n\\\": 2})\\nAraç: run_analysis({})\\nAraç: None({})\", \"output\": \"tamam\", \"metadata\": {\"episode_id\": \"a\", \"verdict\": \"up\", \"is_corrected\": false}}"
                            "\n"));
        // This layout has the id at the top level instead of in the metadata, and the tool calls
        // do not appear in it.
        const Json s = defter::egitim_verisi_olustur(spath("defter.jsonl"), {}, "sharegpt");
        QCOMPARE(s[0], (Json{{"id", "a"},
                             {"messages", Json::array({Json{{"role", "user"}, {"content", "İki araç"}},
                                                       Json{{"role", "assistant"}, {"content", "tamam"}}})},
                             {"metadata", Json{{"verdict", "up"}, {"is_corrected", false}}}}));
        // Another spelling of a layout: no example, an empty file all the same.
        QVERIFY(defter::egitim_verisi_olustur(spath("defter.jsonl"), out.toStdString(), "Alpaca").empty());
        // Needed before the next check, because read_all would return empty bytes for a missing
        // file too. The path held an example from the first export, so it has been overwritten.
        QVERIFY(QFile::exists(out));
        QCOMPARE(read_all(out), QByteArray());
    }

    // ---- workbook ----

    void the_workbook_reads_back() {
        const double ts = 1714572245;  // a fixed moment, shown in local time
        // "r1" is canceled, has a false claim and has an error; "r2" has the last two; "r3" only
        // the error. Together they pin which one the last column shows: cancellation first, then
        // the false claim, then the error text.
        write_all(path("defter.jsonl"),
                  jsonl({Json{{"id", "r1"}, {"ts", ts}, {"message", "=1+1"}, {"response", "iki\nsatır"}, {"duration_s", 1.25},
                              {"tool_calls", Json::array({Json{{"name", "list_radars"}}, Json{{"name", "run_analysis"}}})},
                              {"canceled", true}, {"false_claim", true}, {"error", "e"}},
                         Json{{"kind", "feedback"}, {"episode_id", "r1"}, {"verdict", "up"}, {"note", "not"}},
                         Json{{"id", "r2"}, {"ts", ts - 1}, {"false_claim", true}, {"error", "e"}},
                         Json{{"kind", "feedback"}, {"episode_id", "r2"}, {"verdict", "down"}, {"corrected_response", "doğru"},
                              {"note", "Bidi\u202eTers\nİki"}},
                         Json{{"id", "r3"}, {"ts", ts - 2}, {"error", "bozuk"}, {"tool_calls", Json::array()}},
                         Json{{"kind", "feedback"}, {"episode_id", "r3"}, {"verdict", "implicit_negative"}},
                         Json{{"id", "r4"}, {"ts", 0}, {"feedback", "other"}}}));
        const QString out = path("kitap/defter.xlsx");
        QCOMPARE(QString::fromStdString(defter::excel_aktar(spath("defter.jsonl"), out.toStdString())), out);
        const auto wb = xlsx_reader::Workbook::open(out);
        QCOMPARE(wb.sheet_names(), std::vector<std::string>{"AI Assistant Logbook"});
        const auto v = wb.values(0);
        QCOMPARE(v.size(), std::size_t(5));
        QCOMPARE(Json(v[0]), (Json{"Record No", "Date / Time", "User Prompt", "Tools Called", "AI Assistant Response",
                                   "Feedback", "User Note", "Corrected Response", "Duration (s)", "Error / Cancel"}));
        // Formatted in local time like the export itself, so the test holds in any time zone.
        const std::string when = QDateTime::fromSecsSinceEpoch(qint64(ts)).toString("yyyy-MM-dd HH:mm:ss").toStdString();
        // The missing correction reads back as an empty cell, not as an empty text.
        QCOMPARE(Json(v[1]), (Json{"r1", when, "=1+1", "list_radars, run_analysis", "iki\nsatır", "👍 Positive", "not",
                                   nullptr, 1.25, "Canceled"}));
        QCOMPARE(v[2][5], Json("👎 Negative"));
        QCOMPARE(v[2][7], Json("doğru"));
        QCOMPARE(v[2][6], Json("Bidi<U+202E>Ters\nİki"));  // its line kept, the control written out
        // A record without a duration shows 0.
        QCOMPARE(v[2][8], Json(0));
        QCOMPARE(v[2][9], Json("False Claim"));
        QCOMPARE(v[3][3], Json("None"));
        QCOMPARE(v[3][5], Json("⚠️ Quick Retry"));
        QCOMPARE(v[3][9], Json("bozuk"));
        // A `ts` of 0 is shown as a dash instead of a 1970 date.
        QCOMPARE(v[4][1], Json("-"));
        // A verdict outside the known ones is shown as not rated.
        QCOMPARE(v[4][5], Json("Not Rated"));

        const Json st = openpyxl_styles(out, 5);
        QCOMPARE(st["title"], Json("AI Assistant Logbook"));
        const Json want_widths = {{"A", 14}, {"B", 18}, {"C", 35}, {"D", 22}, {"E", 45},
                                  {"F", 16}, {"G", 30}, {"H", 35}, {"I", 12}, {"J", 18}};
        // Widths are compared with a tolerance: for column A, 14.7 would pass and 14.8 would not.
        for (const auto& [col, w] : want_widths.items())
            QVERIFY2(std::abs(st["widths"][col].get<double>() - w.get<double>()) < 0.75, col.c_str());
        QCOMPARE(st["row1_height"], Json(28.0));
        const Json& h = st["cells"]["A1"];
        QCOMPARE(h["font"], Json("Segoe UI"));
        QCOMPARE(h["size"], Json(11.0));
        QCOMPARE(h["bold"], Json(true));
        QCOMPARE(h["color"], Json("FFFFFF"));
        QCOMPARE(h["fill"], Json("1A365D"));
        QCOMPARE(h["h"], Json("center"));
        QCOMPARE(h["v"], Json("center"));
        QCOMPARE(h["wrap"], Json(true));
        const Json& c = st["cells"]["C2"];
        QCOMPARE(c["type"], Json("s"));  // "=1+1" is a text, not a formula
        QCOMPARE(c["font"], Json("Segoe UI"));
        QCOMPARE(c["size"], Json(10.0));
        QCOMPARE(c["bold"], Json(false));
        QCOMPARE(c["border"], Json("thin"));
        QCOMPARE(c["border_color"], Json("E2E8F0"));
        QCOMPARE(c["v"], Json("top"));
        QCOMPARE(c["wrap"], Json(true));
        QVERIFY(c["fill"].is_null());
        // Only the explicit ratings in column F are coloured; the quick retry and the unrated row
        // below have no fill.
        QCOMPARE(st["cells"]["F2"]["fill"], Json("DEF7EC"));
        QCOMPARE(st["cells"]["F3"]["fill"], Json("FDE8E8"));
        QVERIFY(st["cells"]["F4"]["fill"].is_null());
        QVERIFY(st["cells"]["F5"]["fill"].is_null());
    }

    void an_empty_logbook_and_the_default_path() {
        // With no target given, the export picks a name under the program folder, and a missing
        // logbook still gives a workbook with just the header row.
        const std::string p = defter::excel_aktar(spath("yok.jsonl"));
        const QString dir_exports = QDir(QString::fromStdString(config::get_app_dir())).filePath("_data/exports");
        QVERIFY2(QString::fromStdString(p).startsWith(dir_exports + "/yz_kayit_defteri_"), p.c_str());
        QVERIFY(QString::fromStdString(p).endsWith(".xlsx"));
        const auto v = xlsx_reader::Workbook::open(QString::fromStdString(p)).values(0);
        QCOMPARE(v.size(), std::size_t(1));
        // This file lies outside the temporary folder, so it has to be removed by hand.
        QFile::remove(QString::fromStdString(p));
    }

    void a_workbook_that_cannot_be_saved_throws_and_keeps_the_old_one() {
        write_all(path("eski.xlsx"), "eski");
        write_all(path("dosya"), "x");
        // Unlike the appends, the exports throw when they cannot write, so the caller cannot take
        // a failed export for a finished one.
        QVERIFY_THROWS_EXCEPTION(std::exception, defter::excel_aktar(spath("yok.jsonl"), spath("dosya/alt/k.xlsx")));
        QVERIFY_THROWS_EXCEPTION(std::exception, defter::egitim_verisi_olustur(spath("yok.jsonl"), spath("dosya/alt/k.jsonl")));
        QCOMPARE(read_all(path("eski.xlsx")), QByteArray("eski"));
    }

    // ---- the client's own texts ----

    void client_texts_without_a_server() {
        // The space in the user name becomes %20. In the next call the null verdict, the false
        // flag, the null user and the zero offset are left out instead of being sent empty.
        QCOMPARE(rag::_episodes_query("up", true, "x y", 50, 100),
                 std::string("?verdict=up&has_note=1&user=x%20y&limit=50&offset=100"));
        QCOMPARE(rag::_episodes_query(nullptr, false, nullptr, 200, 0), std::string("?limit=200"));
        // Fractions are cut, not rounded: 10.9 gives 10, and 0.5 becomes 0 and disappears like any
        // zero offset. A slash stays as it is, while & must be encoded or it would start a new
        // parameter.
        QCOMPARE(rag::_episodes_query("a b&c", false, "çay/1", 10.9, 0.5), std::string("?verdict=a%20b%26c&user=%C3%A7ay/1&limit=10"));
        config::set("AI_SERVER_URL", "http://127.0.0.1:9///");
        // All trailing slashes are removed, so paths that begin with one, such as /api/ai/health,
        // can be appended directly.
        QCOMPARE(rag::_base(), std::string("http://127.0.0.1:9"));
        config::set("AI_SERVER_TOKEN", "  gizli  ");
        QCOMPARE(rag::_headers(), (http_opener::HeaderList{{"Content-Type", "application/json; charset=utf-8"},
                                                           {"Authorization", "Bearer gizli"}}));
        // A token of spaces only is trimmed to nothing and counts as no token, so only the content
        // type header remains.
        config::set("AI_SERVER_TOKEN", "   ");
        QCOMPARE(rag::_headers().size(), std::size_t(1));
        config::set("AI_SERVER_TOKEN", nullptr);
        // The address is cleared again before the calls below, which must run with no server
        // configured.
        config::set("AI_SERVER_URL", "");
        rag::_devre_kapat();
        log_capture::LogCapture cap;
        QVERIFY(!rag::_call("/api/ai/health"));
        QVERIFY(!rag::health());
        QVERIFY(!rag::push_episode(Json{{"id", "a"}}));
        QVERIFY(rag::fetch_examples("soru").empty());
        // Having no server is a normal state, not an outage: the calls return empty results, leave
        // `_down_until` at 0 and log nothing.
        QCOMPARE(rag::_down_until.load(), 0.0);
        QCOMPARE(int(cap.h->lines().size()), 0);
    }
};

// Runs the tests with a QCoreApplication, so no display is needed. The moc file is included below
// because the Q_OBJECT class is declared in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestAiDefter)
#include "test_ai_defter.moc"
