// Named navigation replaces the whole route stack; dialogs stand on top and go with it.

#include <QStandardPaths>
#include <QTest>

#include "app/my_app.h"
#include "features/home/presentation/home_page.h"
#include "app/app_router.h"
#include "routing/navigator.h"
#include "test_app.h"

// Drives the route table and the window's Navigator through whole navigations. AppRouter turns a
// name into a Route, whose build makes the screen from a scope. The Navigator keeps the stack of
// route names and the open dialogs, and globalContext hands it out only while a MyApp window
// exists. TestApp supplies the scope and is declared before the window, so it outlives it.
class TestRouter : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    void knownRoutes_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("screen");
        QTest::newRow("home") << "/home" << "HomePage";
        QTest::newRow("login") << "/login" << "LogInPage";
    }
    void knownRoutes() {
        QFETCH(QString, name);
        QFETCH(QString, screen);
        TestApp app;
        const Route route = AppRouter().getRoute({name, {}});
        QCOMPARE(route.settings.name, name);
        // The test owns the built screen. Being declared after app, it is destroyed before the
        // scope it was built from.
        std::unique_ptr<QWidget> widget(route.build(*app.scope));
        QCOMPARE(widget->metaObject()->className(), screen.toLatin1());
    }

    void unknownRouteFails_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("root") << "/";
        QTest::newRow("logs") << "/logs";
        QTest::newRow("case") << "/Home";
        QTest::newRow("empty") << "";
    }
    void unknownRouteFails() {
        QFETCH(QString, name);
        try {
            AppRouter().getRoute({name, {}});
            // Reached only when getRoute returns instead of throwing.
            QFAIL("an unknown route was built");
        } catch (const Failure& failure) {
            QCOMPARE(failure.text(), QStringLiteral("Route not found"));
        }
    }

    void navigationReplacesTheWholeStack() {
        TestApp app;
        QVERIFY(!globalContext());
        MyApp window(*app.scope);
        Navigator* navigator = globalContext();
        QCOMPARE(navigator, window.navigator());
        QCOMPARE(navigator->routeNames(), QStringList{"/"});

        // The test never deletes the dialog, and it leaves the pointer alone once the navigation
        // below has closed it.
        auto* dialog = new QDialog;
        navigator->showDialog(dialog);
        QCOMPARE(navigator->dialogs().size(), 1);

        navigator->pushNamedAndRemoveUntil(QStringLiteral("/login"));
        QCOMPARE(navigator->routeNames(), QStringList{"/login"});
        QVERIFY(navigator->dialogs().isEmpty());
        QVERIFY(!navigator->pop());  // nothing to go back to

        navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        QCOMPARE(navigator->routeNames(), QStringList{"/home"});
        QVERIFY(qobject_cast<HomePage*>(navigator->currentScreen()));
        // The old screen may go only when the event loop runs, so the check is repeated for a
        // while instead of made once.
        QTRY_COMPARE(navigator->findChildren<QWidget*>("LogInPage").size(), 0);
    }

    void pushedScreenIsLeftByPop() {
        TestApp app;
        MyApp window(*app.scope);
        Navigator* navigator = window.navigator();
        navigator->pushNamedAndRemoveUntil(QStringLiteral("/home"));
        // The name is only a label for the stack here: the widget is given directly, so AppRouter
        // is not asked for it.
        navigator->push(new QWidget, QStringLiteral("logs"));
        QCOMPARE(navigator->routeNames(), QStringList({"/home", "logs"}));
        QVERIFY(navigator->pop());
        QCOMPARE(navigator->routeNames(), QStringList{"/home"});
    }

    void noContextOnceTheWindowIsGone() {
        TestApp app;
        { MyApp window(*app.scope); QVERIFY(globalContext()); }
        QVERIFY(!globalContext());
    }
};

QTEST_MAIN(TestRouter)
#include "tst_router.moc"
