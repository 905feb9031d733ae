// The application bar on the home and login screens: its buttons, dialogs, animation and the
// status views beside it.

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

#include "common_widgets/language_widget.h"
#include "common_widgets/overlay_toast.h"
#include "common_widgets/printing_animation.h"
#include "features/home/presentation/settings_dialog.h"
#include "features/authentication/auth_providers.h"
#include "features/home/home_page_providers.h"
#include "platform/settings_store.h"
#include "screen_harness.h"
#include "test_app.h"

using namespace std::chrono_literals;

namespace {
QString tr_(const char* key) {
    return translate(QString::fromLatin1(key));
}
}  // namespace

class TestAppBar : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void init() {
        app = std::make_unique<TestApp>();
        harness = std::make_unique<ScreenHarness>(*app->scope);
        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        QApplication::processEvents();
    }
    void cleanup() {
        harness.reset();
        app.reset();
    }

    void homeBarShowsButtonsAndNoLanguageSwitch() {
        QVERIFY(!harness->find<LanguageWidget>(QStringLiteral("languageWidget")));
        QCOMPARE(button("settingsButton")->text(), tr_("general.settings.button"));
        QCOMPARE(button("logOutButton")->text(), tr_("auth.confirm.log_out_title"));
        QVERIFY(!button("loggerButton")->isVisible());
        QCOMPARE(harness->find<PrintAppBar>(QStringLiteral("PrintAppBar"))->height(), 80);

        harness->navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        QTRY_VERIFY(harness->find<LanguageWidget>(QStringLiteral("languageWidget")));
        QTRY_VERIFY(!button("settingsButton"));
        QVERIFY(!button("logOutButton"));
        QVERIFY(!button("loggerButton"));
        auto* language = harness->find<LanguageWidget>(QStringLiteral("languageWidget"));
        QVERIFY(language->button(0)->width() >= 100 && language->button(0)->height() >= 35);
    }

    void settingsAreIgnoredWhilePrinting() {
        app->settings->setString(SettingsKey::marginTop, QStringLiteral("3"));
        app->scope->read(topMarginControllerProvider)->setText(QStringLiteral("12"));
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(formModifiedProvider, true);
        app->scope->set(isPrintingBoolProvider, true);

        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QSignalSpy routes(harness->navigator, &Navigator::routesChanged);
        QVERIFY(!routes.wait(200));
        QVERIFY(harness->navigator->dialogs().isEmpty());
        QCOMPARE(app->scope->read(topMarginControllerProvider)->text(), QStringLiteral("12"));
        QVERIFY(app->scope->read(formModifiedProvider));

        app->scope->set(isPrintingBoolProvider, false);
        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QVERIFY(qobject_cast<SettingsDialog*>(harness->topDialog()));
        QTRY_COMPARE(app->scope->read(topMarginControllerProvider)->text(), QStringLiteral("3"));
        QVERIFY(!app->scope->read(formModifiedProvider));
    }

    void closingTheSettingsWithUnsavedEditsShowsTheResetToast_data() {
        QTest::addColumn<bool>("edited");
        QTest::newRow("edited") << true;
        QTest::newRow("untouched") << false;
    }
    void closingTheSettingsWithUnsavedEditsShowsTheResetToast() {
        QFETCH(bool, edited);
        app->scope->set(serviceStartedProvider, true);
        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QDialog* dialog = harness->topDialog();
        QVERIFY(dialog);
        QTRY_VERIFY(!app->scope->read(formModifiedProvider));
        if (edited) app->scope->set(formModifiedProvider, true);
        dialog->reject();
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());
        QApplication::processEvents();
        const QList<OverlayToast*> toasts = harness->window->findChildren<OverlayToast*>();
        QCOMPARE(toasts.size(), edited ? 1 : 0);
        if (edited) {
            QCOMPARE(toasts[0]->message(), tr_("general.toast_reset"));
            QCOMPARE(toasts[0]->action(), ToastAction::reset);
        }
    }

    void settingsOpenNoDialogBeforeTheServiceStarts() {
        app->settings->setString(SettingsKey::marginTop, QStringLiteral("4"));
        QTest::mouseClick(button("settingsButton"), Qt::LeftButton);
        QTRY_COMPARE(app->scope->read(topMarginControllerProvider)->text(), QStringLiteral("4"));
        QVERIFY(harness->navigator->dialogs().isEmpty());
    }

    void answeringNoToLogoutLeavesEverything() {
        app->settings->setBool(SettingsKey::startService, true);
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(usernameProvider, std::optional<QString>(QStringLiteral("u1")));
        const QStringList keysBefore = storedKeys();

        QTest::mouseClick(button("logOutButton"), Qt::LeftButton);
        QDialog* dialog = harness->topDialog();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), tr_("general.logout_confirm_message"));
        auto* no = dialog->findChild<QPushButton*>(QStringLiteral("logoutNoButton"));
        QCOMPARE(no->text(), tr_("general.no"));
        QCOMPARE(dialog->findChild<QPushButton*>(QStringLiteral("logoutYesButton"))->text(),
                 tr_("general.yes"));
        QTest::mouseClick(no, Qt::LeftButton);
        QTRY_VERIFY(harness->navigator->dialogs().isEmpty());

        QCOMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/home")});
        QVERIFY(app->scope->read(serviceStartedProvider));
        QCOMPARE(storedKeys(), keysBefore);
        QCOMPARE(app->settings->getBool(SettingsKey::startService), std::optional<bool>(true));
    }

    void answeringYesLogsOut() {
        app->scope->set(serviceStartedProvider, true);
        app->scope->set(showLoggerButtonProvider, true);
        QTest::mouseClick(button("logOutButton"), Qt::LeftButton);
        QTest::mouseClick(
            harness->topDialog()->findChild<QPushButton*>(QStringLiteral("logoutYesButton")),
            Qt::LeftButton);
        QTRY_COMPARE(harness->navigator->routeNames(), QStringList{QStringLiteral("/login")});
        QVERIFY(harness->navigator->dialogs().isEmpty());
        QVERIFY(!app->scope->read(serviceStartedProvider));
        QVERIFY(!app->scope->read(showLoggerButtonProvider));
    }

    void theAnimationPlaysExactlyWhileShown() {
        auto* animation = harness->find<PrintingAnimation>(QStringLiteral("printingAnimation"));
        QVERIFY(animation->isLoaded());
        QCOMPARE(animation->frameCount(), 60);
        QVERIFY(!animation->isVisible());
        QVERIFY(!animation->isRunning());

        app->scope->set(showAnimationProvider, true);
        QVERIFY(animation->isVisible());
        QVERIFY(animation->isRunning());
        QCOMPARE(animation->size(), QSize(50, 50));
        const QImage first = animation->image().copy();
        app->time.advance(500ms);
        QCOMPARE(animation->currentFrame(), 15);
        QVERIFY(animation->image() != first);
        app->time.advance(1500ms);  // 60 frames at 30 a second: round again
        QCOMPARE(animation->currentFrame(), 0);

        app->scope->set(showAnimationProvider, false);
        QVERIFY(!animation->isVisible());
        QVERIFY(!animation->isRunning());
    }

    void loggerButtonAppearsWithItsCellAndOpensTheLogScreen() {
        app->scope->set(showLoggerButtonProvider, true);
        QPushButton* logger = button("loggerButton");
        QVERIFY(logger->isVisible());
        QCOMPARE(logger->text(), tr_("logger"));
        QTest::mouseClick(logger, Qt::LeftButton);
        QCOMPARE(harness->navigator->currentScreen()->objectName(), QStringLiteral("LogScreen"));
        QCOMPARE(harness->navigator->routeNames().size(), 2);
        app->scope->set(showLoggerButtonProvider, false);
        QVERIFY(!logger->isVisibleTo(logger->parentWidget()));
    }

    void statusViewsFollowTheirCellsAndTheLanguage() {
        auto* user = harness->find<UserNameWidget>(QStringLiteral("userNameWidget"));
        auto* delay = harness->find<DelayTextWidget>(QStringLiteral("delayTextWidget"));
        QCOMPARE(user->text(), QString());
        QCOMPARE(user->sizeHint().width(), 0);
        QCOMPARE(delay->text(),
                 tr_("general.delay_short") + QStringLiteral(": 10") + tr_("general.minute"));

        app->scope->set(usernameProvider, std::optional<QString>(QStringLiteral("u7")));
        app->scope->set(savedDelayProvider, QStringLiteral("3"));
        app->localization->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        QCOMPARE(user->text(), QStringLiteral("User ID: u7"));
        QCOMPARE(delay->text(), QStringLiteral("Print delay: 3 min"));
        QCOMPARE(button("settingsButton")->text(), QStringLiteral("Settings"));
        app->localization->setLocale(QLocale(QLocale::Japanese, QLocale::Japan));
    }

private:
    QPushButton* button(const char* name) const {
        return harness->find<QPushButton>(QString::fromLatin1(name));
    }
    QStringList storedKeys() const {
        QStringList keys;
        for (const QString& key : {SettingsKey::startService, SettingsKey::locale,
                                   SettingsKey::userInfoList, SettingsKey::languageBool})
            if (app->settings->contains(key)) keys << key;
        return keys;
    }

    std::unique_ptr<TestApp> app;
    std::unique_ptr<ScreenHarness> harness;
};

QTEST_MAIN(TestAppBar)
#include "tst_app_bar.moc"
