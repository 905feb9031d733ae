// The screens at the smallest and a large window size: every text and control lies inside the
// window with the room it needs. With VARO_SCREENSHOTS_DIR set it also writes the pictures of
// the README (scripts/screenshots runs it under Xvfb).

#include <QAbstractButton>
#include <QDir>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include "common_widgets/error_details_dialog.h"
#include "features/authentication/presentation/loading_splash.h"
#include "features/home/presentation/home_page_providers.h"
#include "report_server.h"
#include "screen_harness.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {

// What a user would miss: a visible text or control outside the window or squeezed below the
// room it asks for.
QStringList clippedIn(QWidget* window) {
    QStringList problems;
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->window() != window) continue;
        if (!qobject_cast<QLabel*>(widget) && !qobject_cast<QAbstractButton*>(widget) &&
            !qobject_cast<QLineEdit*>(widget))
            continue;
        const QRect onWindow(widget->mapTo(window, QPoint(0, 0)), widget->size());
        const QSize needed = widget->minimumSizeHint();
        if (!window->rect().contains(onWindow) || widget->width() < needed.width() ||
            widget->height() < needed.height())
            problems << QStringLiteral("%1 %2 at %3,%4 %5x%6 needs %7x%8")
                            .arg(QString::fromLatin1(widget->metaObject()->className()),
                                 widget->objectName())
                            .arg(onWindow.x())
                            .arg(onWindow.y())
                            .arg(onWindow.width())
                            .arg(onWindow.height())
                            .arg(needed.width())
                            .arg(needed.height());
    }
    return problems;
}

}  // namespace

class TestScreenshots : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QStandardPaths::setTestModeEnabled(true);
        QVERIFY(server.listen());
        server.addAccount(QStringLiteral("C-1001"), QStringLiteral("tanaka"), QStringLiteral("pw"),
                          QStringLiteral("token-1"));
        outDir = qEnvironmentVariable("VARO_SCREENSHOTS_DIR");
        if (!outDir.isEmpty()) QDir().mkpath(outDir);
    }

    void init() {
        app = std::make_unique<TestApp>(
            TestApp::defaultEnv().replace("http://127.0.0.1:9", server.baseUrl().toEncoded()));
        app->scope->set(appVersionProvider, QStringLiteral(VARO_VERSION "." VARO_BUILD_NUMBER));
    }
    void cleanup() {
        harness.reset();
        app.reset();
    }

    void firstScreen_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest") << QSize(800, 550);
        QTest::newRow("full hd") << QSize(1920, 1080);
    }
    void firstScreen() {
        QFETCH(QSize, size);
        harness = std::make_unique<ScreenHarness>(
            *app->scope, [](state::Scope& s) { return new LoadingSplash(s); });
        show(size);
        // Early in the pulse: one circle swelling around the other.
        app->time.advance(150ms);
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        if (size.width() == 800) save(QStringLiteral("first-screen"));
    }

    void logInScreen_data() {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("english");
        QTest::newRow("ja smallest") << QSize(800, 550) << false;
        QTest::newRow("en smallest") << QSize(800, 550) << true;
        QTest::newRow("ja full hd") << QSize(1920, 1080) << false;
        QTest::newRow("en full hd") << QSize(1920, 1080) << true;
    }
    void logInScreen() {
        QFETCH(QSize, size);
        QFETCH(bool, english);
        openLogIn(size);
        if (english) {
            QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("languageEnglishButton")),
                              Qt::LeftButton);
            QTRY_COMPARE(harness->find<QLabel>(QStringLiteral("logInButtonLabel"))->text(),
                         QStringLiteral("Log in"));
        }
        // The messages under the fields take room too.
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("logInButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->find<QLabel>(QStringLiteral("passwordFormError"))->isVisible());
        QApplication::processEvents();  // the layout makes room for them on its next pass
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        const auto* form = harness->find<QWidget>(QStringLiteral("logInForm"));
        QCOMPARE(form->width(), 350);
        // Centred across the window.
        QVERIFY(qAbs(form->mapTo(window(), QPoint(0, 0)).x() * 2 + 350 - size.width()) <= 2);
        if (size.width() == 800) {
            harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
            QTRY_VERIFY(harness->find<QLineEdit>(QStringLiteral("companyForm")));
            fillIn();
            save(english ? QStringLiteral("login-en") : QStringLiteral("login-ja"));
        }
    }

    void alertBarAndDetails() {
        ServerOverride failure;
        failure.status = 500;
        failure.contentType = "text/plain";
        failure.body = "Internal Server Error: the report database is not answering";
        server.setOverride(QStringLiteral("/auth/login"), failure);
        openLogIn(QSize(800, 550));
        fillIn();
        QTest::mouseClick(harness->find<QPushButton>(QStringLiteral("logInButton")),
                          Qt::LeftButton);
        QTRY_VERIFY(harness->bar());
        QTRY_VERIFY(harness->find<QLabel>(QStringLiteral("logInButtonLabel"))->isVisible());
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        save(QStringLiteral("alert-bar"));

        QTest::mouseClick(harness->bar()->findChild<QPushButton*>(QStringLiteral("snackbarAction")),
                          Qt::LeftButton);
        auto* dialog = qobject_cast<ErrorDetailsDialog*>(harness->topDialog());
        QVERIFY(dialog);
        QVERIFY(dialog->details().contains(QStringLiteral("Status code: 500")));
        QVERIFY2(clippedIn(dialog).isEmpty(), qPrintable(clippedIn(dialog).join(u'\n')));
        QVERIFY(dialog->width() <= 800);
        save(QStringLiteral("error-details"), dialog);
        server.clearOverrides();
    }

    void applicationBar_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smallest") << QSize(800, 550);
        QTest::newRow("full hd") << QSize(1920, 1080);
    }
    void applicationBar() {
        QFETCH(QSize, size);
        app->scope->set(showLoggerButtonProvider, true);
        app->scope->set(showAnimationProvider, true);
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        show(size);
        app->time.advance(1200ms);
        QVERIFY2(clippedIn(window()).isEmpty(), qPrintable(clippedIn(window()).join(u'\n')));
        auto* bar = harness->find<QWidget>(QStringLiteral("PrintAppBar"));
        QCOMPARE(bar->geometry(), QRect(0, 0, size.width(), 80));
        if (size.width() == 800) save(QStringLiteral("app-bar"), nullptr, bar->geometry());
    }

private:
    QWidget* window() const { return harness->window.get(); }

    void show(QSize size) {
        window()->resize(size);
        window()->move(0, 0);
        QVERIFY(QTest::qWaitForWindowExposed(window()));
        QApplication::processEvents();
    }

    void openLogIn(QSize size) {
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        show(size);
    }

    void fillIn() {
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("companyForm")),
                         QStringLiteral("C-1001"));
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("userNameForm")),
                         QStringLiteral("tanaka"));
        QTest::keyClicks(harness->find<QLineEdit>(QStringLiteral("passwordForm")),
                         QStringLiteral("secret"));
    }

    // The window as the user sees it, with `dialog` over it when given. On a real display the
    // screen itself is taken; elsewhere the pieces are drawn together the way they stand.
    void save(const QString& name, QWidget* dialog = nullptr, QRect part = {}) {
        if (outDir.isEmpty()) return;
        QApplication::processEvents();
        QImage picture = window()->grab().toImage();
        if (dialog) {
            QVERIFY(QTest::qWaitForWindowExposed(dialog));
            QApplication::processEvents();
            QPainter painter(&picture);
            painter.fillRect(picture.rect(), QColor(0, 0, 0, 90));
            const QImage top = dialog->grab().toImage();
            const QPoint at((window()->width() - dialog->width()) / 2,
                            (window()->height() - dialog->height()) / 2);
            painter.drawImage(at, top);
        }
        if (part.isValid()) picture = picture.copy(part);
        QVERIFY(picture.save(QDir(outDir).filePath(name + QStringLiteral(".png"))));
    }

    ReportServer server;
    QString outDir;
    std::unique_ptr<TestApp> app;
    std::unique_ptr<ScreenHarness> harness;
};

QTEST_MAIN(TestScreenshots)
#include "tst_screenshots.moc"
