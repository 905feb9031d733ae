// The two shipped translation files hold exactly the keys the screens look up, as text, and the
// Japanese one is really Japanese.

#include <QFile>
#include <QHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStandardPaths>
#include <QStringList>
#include <QTest>
#include <functional>
#include <tuple>

namespace {

// Every key a view asks for; a key missing here or in a file shows up as the raw key on screen.
const QStringList kCatalogue = {
    "auth.user.id",
    "auth.login.button",
    "auth.confirm.log_out_title",
    "error.required",
    "error.wrong_credentials",
    "error.occurred",
    "error.no_internet",
    "error.no_internet_try_again",
    "error.view_details",
    "error.details_title",
    "error.ledger_replaced",
    "error.delay_empty",
    "error.delay_not_whole",
    "error.reports_not_fetched",
    "error.keyring_unavailable",
    "error.history_unsaved",
    "error.history_gap",
    "general.loading",
    "general.company_id",
    "general.user_id",
    "general.password",
    "general.delay_short",
    "general.settings.button",
    "general.logout_confirm_message",
    "general.yes",
    "general.no",
    "general.toast_reset",
    "general.select_printer",
    "general.car_number",
    "general.driver_name",
    "general.duration",
    "general.start",
    "general.end",
    "general.print",
    "general.printed",
    "general.hour",
    "general.minute",
    "general.printer",
    "general.printer_unavailable",
    "general.report.type",
    "general.report.horizontal",
    "general.report.vertical",
    "general.top",
    "general.bottom",
    "general.left",
    "general.right",
    "general.scale",
    "general.delay",
    "general.invalid_message",
    "general.invalid_scale",
    "general.invalid_message_delay",
    "general.undo",
    "general.save",
    "general.close",
    "general.toast_saved",
    "general.language_japanese",
    "general.language_english",
    "general.copy",
    "general.copied",
    "general.confirm",
    "general.missed_reports",
    "general.missed_reports_signed_out",
    "general.print_them",
    "general.mark_printed",
    "general.mark_not_printed",
    "general.print_again",
    "general.desktop.tray_signed_out",
    "general.desktop.tray_idle",
    "general.desktop.tray_idle_never",
    "general.desktop.tray_printing",
    "general.desktop.tray_unreachable",
    "general.desktop.tray_print_failed",
    "general.desktop.tray_printer_not_ready",
    "general.desktop.show_window",
    "general.desktop.recent_reports",
    "general.desktop.no_reports",
    "general.desktop.quit",
    "general.desktop.still_running_title",
    "general.desktop.still_running_body",
    "general.desktop.print_failed_title",
    "general.desktop.print_failed_one",
    "general.desktop.print_failed_many",
    "general.desktop.reason_download",
    "general.desktop.reason_printer",
    "general.desktop.reason_record",
    "general.desktop.reason_settings",
    "general.desktop.unreachable_title",
    "general.desktop.unreachable_body",
    "general.desktop.reachable_title",
    "general.desktop.reachable_body",
    "general.desktop.session_ended_title",
    "general.desktop.session_ended_body",
    "general.desktop.keyring_title",
    "general.desktop.keyring_body",
    "general.desktop.printer_not_ready_title",
    "general.desktop.history_unsaved_title",
    "general.desktop.history_unsaved_body",
    "general.desktop.notifications_switch",
    "general.desktop.autostart_switch",
    "general.desktop.tray_policy_printer_missing",
    "general.policy.locked",
    "general.policy.default",
    "general.policy.printer_missing",
    "general.printer_state.ready",
    "general.printer_state.offline",
    "general.printer_state.paper_out",
    "general.printer_state.stopped",
    "general.printer_state.not_accepting",
    "general.printer_mark.offline",
    "general.printer_mark.paper_out",
    "general.printer_mark.stopped",
    "general.printer_mark.not_accepting",
    "general.printer_status",
    "general.refresh_printers",
    "error.printer_not_ready",
    "general.desktop.printer_ready_title",
    "general.desktop.tray_missed",
    "general.desktop.tray_waiting",
    "general.printer_ready_again",
    "general.waiting.paused",
    "general.waiting.printer",
    "general.pause.menu",
    "general.pause.hour",
    "general.pause.tomorrow",
    "general.pause.until_resumed",
    "general.pause.resume",
    "general.pause.paused_until",
    "general.pause.paused_until_resumed",
    "logger",
    "log_viewer.level.all",
    "log_viewer.level.info",
    "log_viewer.level.error",
    "log_viewer.search",
    "log_viewer.clear_all",
    "audit.open",
    "audit.title",
    "audit.one_day",
    "audit.range",
    "audit.day",
    "audit.from",
    "audit.to",
    "audit.export",
    "audit.file_filter",
    "audit.saved",
    "audit.save_failed",
    "audit.finished_at",
    "audit.duration",
    "audit.taken_at",
    "audit.outcome",
    "audit.reprints",
    "audit.printed",
    "audit.printed_late",
    "audit.not_printed",
    "audit.not_taken",
};

// Gives an empty object when the resource cannot be opened, when its JSON does not parse, and when
// its top level is an array. Callers need no error path of their own: to them such a file simply
// has no keys, which holdsExactlyTheCatalogue reports before it compares anything.
QJsonObject load(const QString& locale) {
    QFile file(QStringLiteral(":/lang/%1.json").arg(locale));
    if (!file.open(QIODevice::ReadOnly)) return {};
    QJsonParseError error{};
    const auto document = QJsonDocument::fromJson(file.readAll(), &error);
    // The parse error is only printed here, with the locale it belongs to. The document is null
    // after such an error, so the return below still yields an empty object.
    if (error.error != QJsonParseError::NoError) qWarning() << locale << error.errorString();
    return document.object();
}

// Leaves by dotted path; anything that is neither an object nor text is kept as-is so that the
// test can name it.
void collect(const QJsonObject& object, const QString& prefix, QHash<QString, QJsonValue>& out) {
    // Descends with the path so far as the prefix: "general", then "report", then "type" ends up
    // in out as "general.report.type". A top-level leaf such as "logger" has an empty prefix and
    // keeps its bare name, without a leading dot. An object with nothing in it leaves no entry at
    // all.
    for (auto it = object.begin(); it != object.end(); ++it) {
        const QString path = prefix.isEmpty() ? it.key() : prefix + '.' + it.key();
        if (it->isObject())
            collect(it->toObject(), path, out);
        else
            out.insert(path, *it);
    }
}

// Reads and parses the file anew on each call. Nothing is cached, so no test row depends on what
// an earlier one did.
QHash<QString, QJsonValue> leaves(const QString& locale) {
    QHash<QString, QJsonValue> out;
    collect(load(locale), {}, out);
    return out;
}

// A missing key and a value that is not text both come back as an empty string, so a caller that
// must tell them from a real text has to check for emptiness itself.
QString text(const QString& locale, const QString& key) {
    return leaves(locale).value(key).toString();
}

// One Han, Hiragana or Katakana character is enough, because Japanese texts may mix in Latin
// words: "ユーザーID" counts at its first character. Digits, Latin letters and punctuation do not
// count, and an empty text is not Japanese.
bool isJapanese(const QString& text) {
    for (const QChar c : text) {
        const auto script = c.script();
        if (script == QChar::Script_Han || script == QChar::Script_Hiragana ||
            script == QChar::Script_Katakana)
            return true;
    }
    return false;
}

}  // namespace

// Qt Test finds the private slots through the meta-object and runs each as a test. A slot with the
// same name plus "_data" runs first and fills a table, and the test body then runs once per row,
// reading the row with QFETCH. The tests share no state beyond the resources that initTestCase
// registers, so they can also be run one at a time.
class TstCatalogue : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls this once, before the first test. The catalogue is checked for duplicates here
    // because the later comparisons only ask whether a key is contained, which a repeated key
    // would not disturb.
    void initTestCase() {
        // Sends the standard paths to test locations, away from the settings and data of the user
        // who runs the test.
        QStandardPaths::setTestModeEnabled(true);
        // The files come from the library's compiled-in resources, exactly as the program sees
        // them; a static library needs its resources pulled in by name.
        Q_INIT_RESOURCE(assets);
        // Each key once.
        QCOMPARE(QSet<QString>(kCatalogue.begin(), kCatalogue.end()).size(), kCatalogue.size());
    }

    // The row name appears beside a failure and tells which file is wrong. keysAreNestedNotDotted
    // uses the same two rows.
    void holdsExactlyTheCatalogue_data() {
        QTest::addColumn<QString>("locale");
        QTest::newRow("Japanese") << "ja-JP";
        QTest::newRow("English") << "en-US";
    }

    // Compares the keys in both directions and only then looks at the values. A failed QVERIFY2 or
    // QCOMPARE returns from the function, so the value checks run only once the key sets agree.
    void holdsExactlyTheCatalogue() {
        QFETCH(QString, locale);
        const auto found = leaves(locale);
        // Comes first so that an unreadable file is named as such, instead of showing up as a
        // whole catalogue of missing keys.
        QVERIFY2(!found.isEmpty(), qPrintable(locale + " is missing or not a JSON object"));

        QStringList missing;
        for (const auto& key : kCatalogue)
            if (!found.contains(key)) missing << key;
        QStringList extra;
        for (auto it = found.begin(); it != found.end(); ++it)
            if (!kCatalogue.contains(it.key())) extra << it.key();
        // The extra keys come out of a QHash, whose order is unspecified. Sorting makes a failure
        // read the same on every run.
        missing.sort();
        extra.sort();
        QCOMPARE(missing, QStringList{});
        QCOMPARE(extra, QStringList{});

        // The type is checked before the content, since toString() of a number or an array is
        // empty and would be reported as an empty text. Trimming makes a value of spaces alone
        // count as empty too.
        for (auto it = found.begin(); it != found.end(); ++it) {
            QVERIFY2(it->isString(), qPrintable(it.key() + " is not text"));
            QVERIFY2(!it->toString().trimmed().isEmpty(), qPrintable(it.key() + " is empty"));
        }
    }

    // Lookup by path only finds "general.report.type" when "report" is a real object, not a
    // top-level key that happens to contain dots.
    void keysAreNestedNotDotted_data() { holdsExactlyTheCatalogue_data(); }

    // Walks the JSON tree itself instead of using leaves(), which joins names with dots and so
    // hides the difference: a top-level "general.report" holding "type" and a properly nested
    // "general" both give the path "general.report.type".
    void keysAreNestedNotDotted() {
        QFETCH(QString, locale);
        QStringList dotted;
        // A std::function rather than auto, because the lambda calls itself by name and captures
        // that name by reference.
        const std::function<void(const QJsonObject&)> walk = [&](const QJsonObject& object) {
            for (auto it = object.begin(); it != object.end(); ++it) {
                if (it.key().contains('.')) dotted << it.key();
                if (it->isObject()) walk(it->toObject());
            }
        };
        walk(load(locale));
        QCOMPARE(dotted, QStringList{});
    }

    void userLineTakesOneId_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("shown");
        QTest::newRow("Japanese") << "ja-JP"
                                  << "ユーザーID: u-42";
        QTest::newRow("English") << "en-US"
                                 << "User ID: u-42";
    }

    // The text must hold exactly one "{}". The count is checked before the replacement because
    // replace() fills every occurrence, and a text without one would stay as it was.
    void userLineTakesOneId() {
        QFETCH(QString, locale);
        QFETCH(QString, shown);
        QString line = text(locale, "auth.user.id");
        QCOMPARE(line.count(QStringLiteral("{}")), 1);
        line.replace(QStringLiteral("{}"), QStringLiteral("u-42"));
        QCOMPARE(line, shown);
    }

    // The table, the application bar and the form glue units to the texts without separators,
    // so the words have to carry their own spacing.
    void unitsReadWellWhenConcatenated_data() {
        // The expected line is before + text + after, so a row fixes the text down to its spaces.
        // "2 h 15" with nothing after it must become "2 h 15 min", so the English minute is " min"
        // with a leading space, and the hour is " h " with one on each side. The Japanese "分"
        // carries none.
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        QTest::addColumn<QString>("shown");
        const QList<std::tuple<const char*, const char*, const char*, const char*, const char*>>
            rows = {
                {"ja-JP", "general.minute", "2時間15", "", "2時間15分"},
                {"ja-JP", "general.hour", "2", "15分", "2時間15分"},
                {"ja-JP", "general.delay_short", "", ": 5分", "印刷待ち時間: 5分"},
                {"ja-JP", "general.top", "", "(mm)", "上余白(mm)"},
                {"ja-JP", "general.scale", "", "(%)", "倍率(%)"},
                {"en-US", "general.minute", "2 h 15", "", "2 h 15 min"},
                {"en-US", "general.hour", "2", "15 min", "2 h 15 min"},
                {"en-US", "general.delay_short", "", ": 5 min", "Print delay: 5 min"},
                {"en-US", "general.top", "", "(mm)", "Top margin (mm)"},
                {"en-US", "general.scale", "", "(%)", "Scale (%)"},
            };
        for (const auto& [locale, key, before, after, shown] : rows) {
            // The row name joins locale and key, as in "en-US general.top", because each key
            // appears once per locale.
            QTest::addRow("%s %s", locale, key)
                << locale << key << QString::fromUtf8(before) << QString::fromUtf8(after)
                << QString::fromUtf8(shown);
        }
    }

    void unitsReadWellWhenConcatenated() {
        QFETCH(QString, locale);
        QFETCH(QString, key);
        QFETCH(QString, before);
        QFETCH(QString, after);
        QFETCH(QString, shown);
        // A missing text would leave just before + after, which matches none of the rows.
        QCOMPARE(before + text(locale, key) + after, shown);
    }

    // One row per key, named after it, so that a failure points at the key and the remaining keys
    // are still checked.
    void japaneseIsJapanese_data() {
        QTest::addColumn<QString>("key");
        for (const auto& key : kCatalogue) QTest::newRow(qPrintable(key)) << key;
    }

    void japaneseIsJapanese() {
        QFETCH(QString, key);
        const QString japanese = text("ja-JP", key);
        const QString english = text("en-US", key);
        // Has to precede the comparison with English: a key missing from both files gives two
        // empty texts, which are equal and would otherwise pass as a shared word.
        QVERIFY(!japanese.isEmpty());
        if (japanese == english) return;  // a word both languages share, such as "OK"
        QVERIFY2(isJapanese(japanese), qPrintable(key + " = " + japanese));
    }

    // A value copied over untranslated would pass every test above but one.
    void englishIsNotJapanese_data() { japaneseIsJapanese_data(); }

    // A single Japanese character fails the text, even in general.language_japanese, so the
    // English file has to name that language in Latin letters. An empty text passes here;
    // holdsExactlyTheCatalogue is the test that rejects it.
    void englishIsNotJapanese() {
        QFETCH(QString, key);
        const QString english = text("en-US", key);
        QVERIFY2(!isJapanese(english), qPrintable(key + " = " + english));
    }
};

// Runs the tests under a QCoreApplication, so no display is needed. The moc output is included
// after it because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstCatalogue)
#include "tst_catalogue.moc"
