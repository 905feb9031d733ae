// The agent in a process of its own, for the tests that kill it and start it again on the same
// files: the real window offscreen, the ledger, log store and settings in the folder it is given,
// the real keyring and CUPS. Its clock follows real time, and the test moves it on over standard
// input, so a minute's poll comes at once:
//   advance <seconds>     the clock jumps, firing the timers due on the way
//   press <objectName>    clicks the visible button of that name
//   table                 one "row <id> printed|failed|none" line per row of the report table
//   bars                  one "bar <text>" line per alert bar shown
//   logs                  one "log <text>" line per entry of the agent's log
//   now                   "now <the clock, ISO 8601>"
// Each answer ends with "end". "ready" comes once the report table shows.
//
// agent_child <folder> <keyring service> <clock start, ISO 8601> <runtime folder>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <memory>
#include <string>

#include <unistd.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QSocketNotifier>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include "app/agent.h"
#include "app/my_app.h"
#include "features/home/presentation/report_table.h"
#include "features/home/presentation/report_table_model.h"
#include "features/logs/data/log_provider.h"
#include "manual_time_source.h"
#include "platform/secret_store.h"
#include "platform/settings_store.h"
#include "platform/single_instance.h"
#include "routing/navigator.h"
#include "state/scope.h"
#include "test_app.h"

namespace {

void say(const QString& line) {
    std::fputs(qPrintable(QStringLiteral("child: ") + line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

QString markOf(const std::optional<bool>& mark) {
    if (!mark) return QStringLiteral("none");
    return *mark ? QStringLiteral("printed") : QStringLiteral("failed");
}

class Driver : public QObject {
public:
    Driver(Agent& agent, ManualTimeSource& time) : _agent(agent), _time(time) {
        _real.start();
        // Real time goes on for the clock too: the print limit and the animation's hold pass as
        // they would.
        connect(&_follow, &QTimer::timeout, this, [this] { _catchUp(0); });
        _follow.start(20);
        connect(&_watch, &QTimer::timeout, this, [this] {
            if (_ready || !_table()) return;
            _ready = true;
            say(QStringLiteral("ready"));
        });
        _watch.start(20);
        connect(&_input, &QSocketNotifier::activated, this, &Driver::_readLine);
    }

private:
    ReportTableModel* _table() {
        Navigator* navigator = _agent.window()->findChild<Navigator*>();
        if (!navigator || navigator->routeNames() != QStringList{QStringLiteral("/home")})
            return nullptr;
        auto* table = _agent.window()->findChild<ReportTable*>();
        return table ? table->model() : nullptr;
    }

    // Moves the clock to real time plus what the test asked for on top.
    void _catchUp(qint64 extraMs) {
        if (_moving) {
            _owed += extraMs;
            return;
        }
        _moving = true;
        const qint64 real = _real.elapsed();
        const qint64 step = real - _followed + extraMs + _owed;
        _followed = real;
        _owed = 0;
        // In short steps with the event loop between, as time passes: an answer that is on its
        // way arrives before a time limit far ahead falls due.
        for (qint64 done = 0; done < step;) {
            const qint64 piece = std::min<qint64>(step - done, 250);
            _time.advance(std::chrono::milliseconds(piece));
            done += piece;
            if (done < step) QTest::qWait(2);
        }
        _moving = false;
    }

    void _readLine() {
        _input.setEnabled(false);
        std::string raw;
        if (!std::getline(std::cin, raw)) {
            QCoreApplication::exit(0);
            return;
        }
        const QStringList words =
            QString::fromStdString(raw).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        const QString command = words.value(0);
        if (command == QLatin1String("advance")) {
            _catchUp(qint64(words.value(1).toDouble() * 1000));
        } else if (command == QLatin1String("press")) {
            QPushButton* found = nullptr;
            for (QPushButton* button : _agent.window()->findChildren<QPushButton*>(words.value(1)))
                if (button->isVisible()) found = button;
            if (found) QTest::mouseClick(found, Qt::LeftButton);
            say(found ? QStringLiteral("pressed") : QStringLiteral("no such button"));
        } else if (command == QLatin1String("table")) {
            if (ReportTableModel* model = _table())
                for (int row = 0; row < model->rowCount(); ++row)
                    say(QStringLiteral("row %1 %2")
                            .arg(model->report(row).id.value_or(QStringLiteral("-")),
                                 markOf(model->report(row).isPrinted)));
        } else if (command == QLatin1String("logs")) {
            if (const std::shared_ptr<LogStore> store = _agent.scope().read(logProvider))
                for (const LogEntry& entry : store->entries())
                    say(QStringLiteral("log ") + entry.message);
        } else if (command == QLatin1String("now")) {
            _catchUp(0);
            say(QStringLiteral("now ") + _time.now().toString(Qt::ISODateWithMs));
        } else if (command == QLatin1String("bars")) {
            for (QLabel* label :
                 _agent.window()->findChildren<QLabel*>(QStringLiteral("snackbarMessage")))
                if (label->isVisible()) say(QStringLiteral("bar ") + label->text());
        }
        say(QStringLiteral("end"));
        _input.setEnabled(true);
    }

    Agent& _agent;
    ManualTimeSource& _time;
    QElapsedTimer _real;
    qint64 _followed = 0;
    qint64 _owed = 0;
    bool _moving = false;
    bool _ready = false;
    QTimer _follow;
    QTimer _watch;
    QSocketNotifier _input{STDIN_FILENO, QSocketNotifier::Read};
};

}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QStandardPaths::setTestModeEnabled(true);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 5) {
        std::fputs("agent_child <folder> <keyring service> <clock start> <runtime folder>\n",
                   stderr);
        return 2;
    }
    const QString folder = arguments.at(1);
    SingleInstance instance(arguments.at(4));
    if (!becomeTheAgent(instance)) return 0;

    ManualTimeSource time(QDateTime::fromString(arguments.at(3), Qt::ISODateWithMs));
    std::unique_ptr<SettingsStore> settings =
        SettingsStore::createAt(folder + QStringLiteral("/settings.ini"));
    KeychainSecretStore secrets(arguments.at(2), &time, std::chrono::seconds(10));
    FakeReachability reachability;
    AgentOptions options;
    options.envPath = folder + QStringLiteral("/.env");
    options.systemLocale = QLocale(QLocale::English, QLocale::UnitedStates);
    options.settings = settings.get();
    options.time = &time;
    options.secrets = &secrets;
    options.reachability = &reachability;
    options.logStorePath = folder + QStringLiteral("/logs.sqlite");
    options.ledgerPath = folder + QStringLiteral("/ledger.sqlite");
    QString error;
    std::unique_ptr<Agent> agent = Agent::start(options, &error);
    if (!agent) {
        std::fprintf(stderr, "cannot start: %s\n", qPrintable(error));
        return 1;
    }
    answerLaterStarts(instance, agent->window());
    agent->window()->show();
    Driver driver(*agent, time);
    const int status = QApplication::exec();
    agent.reset();
    return status;
}
