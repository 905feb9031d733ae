// The administrator's policy file on Linux, read from configuration folders of the test's own
// through XDG_CONFIG_DIRS as the program reads it: what each value means (the table the Win32
// registry reader shares), the file's sections and lines, which folder wins, a change seen at
// once, and the example the package ships.

#include <cstdio>

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include "features/home/presentation/field_checks.h"
#include "platform/linux/xdg_policy_file.h"
#include "platform/policy.h"
#include "platform/policy_rules.h"
#include "policy_cases.h"
#include "policy_folder.h"
#include "source_paths.h"

namespace {

// Goes through PolicyFolder's static writer, which makes the missing folders and cuts an existing
// file to nothing before writing. An existing file is thus rewritten in place, not replaced, and
// the watching test below depends on that difference. The result has to be checked, since a failed
// write only shows in it.
bool writePolicy(const QString& folder, const QByteArray& text) {
    return PolicyFolder::writeIn(folder, text);
}

QString policyPath(const QString& folder) { return PolicyFolder::pathIn(folder); }

// One described line for each problem, in the policy's order. The tests use it both to search for
// expected wording and to show what went wrong when a check fails.
QStringList problemLines(const Policy& policy) {
    QStringList lines;
    for (const PolicyProblem& problem : policy.problems()) lines << problem.describe();
    return lines;
}

}  // namespace

// Each test, and each data row, gets two new folders without a policy file. A test writes what it
// needs, reads through a new source and compares the policy's entries, problems and file paths.
// The folders are found through a process-wide environment variable, so tests must not overlap.
class TestPolicyFile : public QObject {
    Q_OBJECT

    // Two configuration folders, the first the more important.
    std::unique_ptr<QTemporaryDir> _second;
    // Declared after _second because its constructor takes that folder's path, and so destroyed
    // before it.
    std::unique_ptr<PolicyFolder> _first;

    // The reader as the program makes it, on the folders XDG_CONFIG_DIRS names.
    Policy readAsTheProgram() {
        // A new source for every call, so nothing is carried over from an earlier read. The policy
        // is returned by value and is used after its source is gone. A test that needs the change
        // signal keeps a source of its own instead.
        std::unique_ptr<PolicySource> source = createPolicySource();
        return source->read();
    }

private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        // The second folder comes first because its path goes into the variable the first one
        // sets: XDG_CONFIG_DIRS becomes "first:second", and the order in that list is the order of
        // importance.
        _second = std::make_unique<QTemporaryDir>();
        _first = std::make_unique<PolicyFolder>(_second->path());
    }

    void cleanup() {
        // Destroying the PolicyFolder also unsets XDG_CONFIG_DIRS, so a test may change the
        // variable itself without putting it back: the next init() sets it anew.
        _first.reset();
        _second.reset();
    }

    void eachValue_data() {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("value");  // null: refused
        // A null value in the table stays a null QString, which isNull() later takes as "refused".
        // An empty string would not do, as it is not null.
        for (const PolicyCase& row : kPolicyCases)
            QTest::newRow(row.name) << QString::fromUtf8(row.key) << QString::fromUtf8(row.text)
                                    << (row.value ? QString::fromUtf8(row.value) : QString());
    }
    void eachValue() {
        QFETCH(QString, key);
        QFETCH(QString, text);
        QFETCH(QString, value);
        // Quoted, so that spaces around a value reach the rules as written.
        QVERIFY(writePolicy(_first->path(), "# a comment\n[Locked]\n" + key.toUtf8() + " = \"" +
                                                text.toUtf8() + "\"\n"));
        const Policy policy = readAsTheProgram();
        // The file counts as a source even when its only value is refused. The second folder holds
        // no file here and is not listed.
        QCOMPARE(policy.sources(), QStringList{policyPath(_first->path())});
        const QString where = policyPath(_first->path()) + QStringLiteral(":3");
        if (value.isNull()) {
            QVERIFY2(policy.isEmpty(), qPrintable(policy.summary()));
            QCOMPARE(policy.problems().size(), 1);
            const PolicyProblem problem = policy.problems().first();
            QCOMPARE(problem.source, where);
            // A refused key and its text are reported as they were written, before any trimming or
            // change of case.
            QCOMPARE(problem.key, key);
            QCOMPARE(problem.text, text);
            // The line a field engineer reads names the file, the line, the key and the value.
            QVERIFY2(problem.describe().startsWith(QStringLiteral("Policy ") + where +
                                                   QStringLiteral(": ")),
                     qPrintable(problem.describe()));
            QVERIFY(problem.describe().contains(key + QStringLiteral(" = \"") + text + u'"'));
        } else {
            QVERIFY2(policy.problems().isEmpty(), qPrintable(problemLines(policy).join(u'\n')));
            // Keys are stored in small letters: the row with "DELAY" is found under "delay".
            // Looking it up as written would miss it.
            QCOMPARE(policy.entries().keys(), QStringList{key.toLower()});
            // The value compared is the cleaned one, not the text in the file: "+5" gives "5",
            // "VERTICAL" gives "vertical" and "en_US" gives "en".
            QCOMPARE(policy.lockedValue(key.toLower()), std::optional<QString>(value));
            QCOMPARE(policy.entry(key.toLower())->source, where);
        }
    }

    // A policy value that fails is one the settings form would refuse too, and the reverse.
    void theFormsChecksAgree() {
        using Check = std::optional<QString> (*)(const QString&);
        // Only the keys with a form check are listed. Each check returns a value when it refuses
        // the text and nothing when it takes it, hence the negation below.
        const QMap<QString, Check> checks{
            {QStringLiteral("margin_top"), field_checks::marginCheck},
            {QStringLiteral("margin_bottom"), field_checks::marginCheck},
            {QStringLiteral("margin_left"), field_checks::marginCheck},
            {QStringLiteral("margin_right"), field_checks::marginCheck},
            {QStringLiteral("scale"), field_checks::scaleCheck},
            {QStringLiteral("delay"), field_checks::delayCheck}};
        int compared = 0;
        for (const PolicyCase& row : kPolicyCases) {
            const auto check = checks.constFind(QString::fromUtf8(row.key));
            // Skips rows without a form check. The lookup minds capitals, so the "DELAY" row is
            // skipped too.
            if (check == checks.cend()) continue;
            const bool formTakes = !(*check)(QString::fromUtf8(row.text)).has_value();
            // Only the verdict is compared, not the cleaned value: "20.01" must be refused by
            // both, and the full-width digit taken by both.
            QVERIFY2(formTakes == (row.value != nullptr), row.name);
            ++compared;
        }
        // Keeps the test from passing with nothing compared, as it would if the key names here and
        // in the table drifted apart. The table now gives 22 such rows: ten margins, five scales
        // and seven delays.
        QVERIFY(compared > 10);
    }

    void theFilesLines_data() {
        QTest::addColumn<QByteArray>("file");
        QTest::addColumn<QStringList>("entries");   // key=value, "!" before a locked one
        QTest::addColumn<QStringList>("problems");  // line:reason, each a substring
        QTest::newRow("both sections") << QByteArray("[Defaults]\ndelay=5\n[Locked]\nscale = 90\n")
                                       << QStringList{"delay=5", "!scale=90"} << QStringList{};
        QTest::newRow("comments and blank lines")
            << QByteArray("# one\n; two\n\n[Defaults]\n  # three\nlanguage = en\n")
            << QStringList{"language=en"} << QStringList{};
        // Left in place, the mark would hide the section's bracket and the carriage return would
        // end up in the printer's name.
        QTest::newRow("Windows line ends and a byte-order mark")
            << QByteArray("\xEF\xBB\xBF[Defaults]\r\nprinter = Office\r\n")
            << QStringList{"printer=Office"} << QStringList{};
        QTest::newRow("a section in other letters")
            << QByteArray("[locked]\ndelay = 3\n") << QStringList{"!delay=3"} << QStringList{};
        // The lock stands first and the default later, so this also shows that a later line does
        // not win. It is no problem either, unlike a key repeated within one section.
        QTest::newRow("a key in both sections is locked")
            << QByteArray("[Locked]\ndelay = 3\n[Defaults]\ndelay = 8\n") << QStringList{"!delay=3"}
            << QStringList{};
        QTest::newRow("an unknown section and its lines")
            << QByteArray("[Mandatory]\ndelay = 3\nscale = 60\n[Defaults]\nscale = 70\n")
            << QStringList{"scale=70"} << QStringList{":1:", "no such section"};
        QTest::newRow("a line before any section")
            << QByteArray("delay = 3\n[Defaults]\n") << QStringList{}
            << QStringList{":1:", "stands before [Defaults] or [Locked]"};
        QTest::newRow("a line without a value")
            << QByteArray("[Defaults]\njust words\ndelay = 4\n") << QStringList{"delay=4"}
            << QStringList{":2:", "no \"key = value\""};
        QTest::newRow("a key set twice in one section")
            << QByteArray("[Defaults]\ndelay = 4\ndelay = 6\n") << QStringList{"delay=4"}
            << QStringList{":3:", "set before, on line 2"};
        QTest::newRow("an empty file") << QByteArray() << QStringList{} << QStringList{};
    }
    void theFilesLines() {
        QFETCH(QByteArray, file);
        QFETCH(QStringList, entries);
        QFETCH(QStringList, problems);
        QVERIFY(writePolicy(_first->path(), file));
        const Policy policy = readAsTheProgram();
        QStringList found;
        for (auto it = policy.entries().cbegin(); it != policy.entries().cend(); ++it)
            found << (it->locked ? QStringLiteral("!") : QString()) + it.key() + u'=' + it->value;
        QCOMPARE(found, entries);
        const QString told = problemLines(policy).join(u'\n');
        // The expected strings are parts of a single problem, not one problem each, so any number
        // of them means a count of one.
        QCOMPARE(policy.problems().size(), problems.isEmpty() ? 0 : 1);
        for (const QString& part : problems) QVERIFY2(told.contains(part), qPrintable(told));
    }

    // The first folder of XDG_CONFIG_DIRS is the most important; a lock beats a default
    // wherever each stands.
    void theFoldersInOrder_data() {
        QTest::addColumn<QByteArray>("first");
        QTest::addColumn<QByteArray>("second");
        QTest::addColumn<QString>("delay");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<int>("fromFolder");
        QTest::newRow("two defaults: the first")
            << QByteArray("[Defaults]\ndelay=5\n") << QByteArray("[Defaults]\ndelay=7\n") << "5"
            << false << 1;
        QTest::newRow("two locks: the first")
            << QByteArray("[Locked]\ndelay=5\n") << QByteArray("[Locked]\ndelay=7\n") << "5" << true
            << 1;
        // Locks are weighed before folder order: the less important folder's 7 beats the first
        // folder's default of 5.
        QTest::newRow("a later lock over a default")
            << QByteArray("[Defaults]\ndelay=5\n") << QByteArray("[Locked]\ndelay=7\n") << "7"
            << true << 2;
        // The refused -1 leaves no lock behind, so the second folder's plain default of 7 is used
        // and stays unlocked.
        QTest::newRow("a bad value leaves the other folder's")
            << QByteArray("[Locked]\ndelay=-1\n") << QByteArray("[Defaults]\ndelay=7\n") << "7"
            << false << 2;
        QTest::newRow("only the second folder has one")
            << QByteArray() << QByteArray("[Defaults]\ndelay=7\n") << "7" << false << 2;
    }
    void theFoldersInOrder() {
        QFETCH(QByteArray, first);
        QFETCH(QByteArray, second);
        QFETCH(QString, delay);
        QFETCH(bool, locked);
        QFETCH(int, fromFolder);
        // A null column means no file in the first folder at all, which differs from an empty
        // file.
        if (!first.isNull()) QVERIFY(writePolicy(_first->path(), first));
        QVERIFY(writePolicy(_second->path(), second));
        const Policy policy = readAsTheProgram();
        const std::optional<PolicyEntry> entry = policy.entry(QStringLiteral("delay"));
        QVERIFY(entry);
        QCOMPARE(entry->value, delay);
        QCOMPARE(entry->locked, locked);
        const QString folder = fromFolder == 1 ? _first->path() : _second->path();
        QVERIFY2(entry->source.startsWith(policyPath(folder) + u':'), qPrintable(entry->source));
        // Both places are listed as searched whether or not a file was there, unlike sources(),
        // which names the files read.
        QCOMPARE(policy.searched(),
                 (QStringList{policyPath(_first->path()), policyPath(_second->path())}));
    }

    void withoutXdgConfigDirsTheSystemFolder() {
        // Unset before the reader is made, so that the XDG standard's fallback, /etc/xdg, applies.
        // Only the paths are asked for and nothing is read, so a policy installed on the test
        // machine cannot change the result.
        qunsetenv("XDG_CONFIG_DIRS");
        XdgPolicyFile reader;
        QCOMPARE(reader.paths(), QStringList{QStringLiteral("/etc/xdg/VARO/VARO Printer.policy")});
    }

    // What cannot be read is said, and the other folder still counts.
    void anUnreadableFile() {
        // A folder where the file should be: no reading it, as root or not.
        QVERIFY(QDir().mkpath(policyPath(_first->path())));
        QVERIFY(writePolicy(_second->path(), "[Locked]\nscale = 80\n"));
        const Policy policy = readAsTheProgram();
        QCOMPARE(policy.lockedValue(QStringLiteral("scale")), std::optional<QString>("80"));
        QCOMPARE(policy.problems().size(), 1);
        // The path alone, without a line number, because no line was reached.
        QCOMPARE(policy.problems().first().source, policyPath(_first->path()));
        QVERIFY2(policy.problems().first().reason.startsWith(QStringLiteral("cannot be read")),
                 qPrintable(policy.problems().first().describe()));
        QCOMPARE(policy.sources(), QStringList{policyPath(_second->path())});
    }

    // The reader says so when a file comes, changes or goes, and the next read has it.
    void aChangeIsSeenAtOnce() {
        // One source is kept for the whole test, since the signal comes from it and must survive
        // several changes to the same path.
        std::unique_ptr<PolicySource> source = createPolicySource();
        QSignalSpy changed(source.get(), &PolicySource::changed);
        // Neither the file nor its VARO folder exists yet, so the first change to be noticed is
        // both coming into being.
        QVERIFY(source->read().isEmpty());

        QVERIFY(writePolicy(_first->path(), "[Defaults]\ndelay = 5\n"));
        QVERIFY(changed.wait(5000));
        QTRY_COMPARE_WITH_TIMEOUT(source->read().defaultValue(QStringLiteral("delay")),
                                  std::optional<QString>("5"), 5000);

        // Saved the way editors do: a new file put in the old one's place.
        changed.clear();
        // Written beside the policy file, in the folder the first write made, so that the rename
        // stays within one file system.
        const QString replacement = _first->path() + QStringLiteral("/VARO/new");
        QFile file(replacement);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("[Locked]\ndelay = 9\n");
        file.close();
        // The C function replaces an existing target in one step, where QFile::rename would
        // refuse. The path now leads to a different file, so a watch held on the old one would see
        // no later edits.
        QVERIFY(::rename(QFile::encodeName(replacement).constData(),
                         QFile::encodeName(policyPath(_first->path())).constData()) == 0);
        // Looks at what the spy has collected, so a signal that has already arrived counts; wait()
        // would want a further one. The clear() before each step keeps an earlier change from
        // passing for this one.
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(source->read().lockedValue(QStringLiteral("delay")),
                                  std::optional<QString>("9"), 5000);

        // Edited again after the replacement: still watched.
        changed.clear();
        // Rewrites the replacement in place, so no new file appears under the name and the change
        // is to the contents alone.
        QVERIFY(writePolicy(_first->path(), "[Locked]\ndelay = 11\n"));
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(source->read().lockedValue(QStringLiteral("delay")),
                                  std::optional<QString>("11"), 5000);

        changed.clear();
        QVERIFY(QFile::remove(policyPath(_first->path())));
        QTRY_VERIFY_WITH_TIMEOUT(!changed.isEmpty(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(source->read().isEmpty(), 5000);
    }

    // The example the package ships sets every key, each to a value that is used.
    void theExamplePolicyHoldsEveryKey() {
        QFile example(sourcePath(QStringLiteral("packaging/varo-printer.policy")));
        QVERIFY(example.open(QIODevice::ReadOnly));
        QVERIFY(writePolicy(_first->path(), example.readAll()));
        const Policy policy = readAsTheProgram();
        QVERIFY2(policy.problems().isEmpty(), qPrintable(problemLines(policy).join(u'\n')));
        QStringList keys;
        // A string_view need not end in a null character, so its length is passed along.
        for (const std::string_view key : policy_rules::keys())
            keys << QString::fromUtf8(key.data(), qsizetype(key.size()));
        // The entries come back in key order, so the rules' list is sorted to match. A key added
        // to the rules but not to the example fails here.
        keys.sort();
        QCOMPARE(policy.entries().keys(), keys);
        // Copied in unchanged, it locks nothing: every value is one the user may change.
        for (const PolicyEntry& entry : policy.entries()) QVERIFY(!entry.locked);
    }

    // The log's account of a policy: the file and every key in force.
    void theSummaryNamesTheFileAndTheKeys() {
        QVERIFY(writePolicy(_first->path(), "[Defaults]\nlanguage = en\n[Locked]\ndelay = 3\n"));
        const Policy policy = readAsTheProgram();
        // Locked keys come before defaults in the summary, although the file above has them the
        // other way round.
        QCOMPARE(policy.summary(),
                 QStringLiteral("Policy read from %1; locked: delay = 3; defaults: language = en")
                     .arg(policyPath(_first->path())));
        // Leaves only the second folder, which has no file, so the summary names the one place
        // searched.
        qputenv("XDG_CONFIG_DIRS", _second->path().toLocal8Bit());
        QCOMPARE(readAsTheProgram().summary(),
                 QStringLiteral("No policy: nothing at ") + policyPath(_second->path()));
    }
};

// No display is needed, but the macro still makes an application object, whose event loop delivers
// the change signals.
QTEST_GUILESS_MAIN(TestPolicyFile)
#include "tst_policy_file.moc"
