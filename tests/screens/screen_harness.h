/*
 * Puts a Navigator in a shown top-level window, so that a test can move between routes and look
 * widgets up by object name. The constructor builds window and navigator, attaches the navigator
 * to the global NavigationService key and then creates the first screen. The lookups search the
 * live widget tree, so a pointer they return is good until its page or dialog is deleted. The
 * destructor detaches the key before deleting the window. The scope is borrowed and must outlive
 * the harness, since screens are built on it.
 */
#pragma once
// A window with the application's navigator for the screen tests: "/login" is the real login
// screen, "/home" a plain home screen holding the real application bar and status views.

#include <QApplication>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>
#include <functional>
#include <memory>

#include "common_widgets/app_version_widget.h"
#include "common_widgets/delay_text_widget.h"
#include "common_widgets/print_app_bar.h"
#include "common_widgets/snackbar_host.h"
#include "common_widgets/user_name_widget.h"
#include "features/home/presentation/home_bar_actions.h"
#include "features/authentication/presentation/log_in_page.h"
#include "routing/navigator.h"
#include "state/scope.h"
#include "core/failure.h"

inline QWidget* standInHomePage(state::Scope& scope) {
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("HomePage"));
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* bar = new PrintAppBar(scope, true, page);
    connectHomeBar(bar, scope);
    layout->addWidget(bar);
    layout->addStretch();
    auto* status = new QHBoxLayout;
    status->addWidget(new UserNameWidget(scope, page));
    status->addWidget(new DelayTextWidget(scope, page));
    status->addWidget(new AppVersionWidget(scope, page));
    layout->addLayout(status);
    return page;
}

class ScreenHarness {
public:
    using ScreenFactory = std::function<QWidget*(state::Scope&)>;

    explicit ScreenHarness(state::Scope& scope, const ScreenFactory& firstScreen = {})
        : window(std::make_unique<QWidget>()) {
        window->setObjectName(QStringLiteral("window"));
        navigator = new Navigator(
            &scope,
            [](const RouteSettings& settings) {
                if (settings.name == u"/login")
                    return Route{settings, [](state::Scope& s) {
                                     return new LogInPage(s);
                                 }};
                if (settings.name == u"/home") return Route{settings, standInHomePage};
                throw Failure(QStringLiteral("Route not found"));
            },
            window.get());
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(navigator);
        // Attached before the first screen is created, so that a screen navigating through the key
        // finds this navigator.
        NavigationService::navigatorKey().attach(navigator);
        // Without a factory an empty widget fills the first route, and the test pushes the route
        // it wants.
        navigator->setFirstScreen(firstScreen ? firstScreen(scope) : new QWidget);
        window->resize(800, 550);
        window->show();
    }

    ~ScreenHarness() {
        // The key is cleared first so that it does not point to a deleted navigator; events still
        // posted then run while the caller's scope exists.
        NavigationService::navigatorKey().attach(nullptr);
        window.reset();
        QApplication::processEvents();
    }

    template <class T = QWidget>
    T* find(const QString& name) const {
        // Null when no descendant has both this name and this type.
        return window->findChild<T*>(name);
    }

    // The bar on show now, or null.
    QWidget* bar() const {
        auto* host = window->findChild<SnackbarHost*>();
        return host ? host->currentBar() : nullptr;
    }
    QString barText() const {
        QWidget* shown = bar();
        auto* label =
            shown ? shown->findChild<QLabel*>(QStringLiteral("snackbarMessage")) : nullptr;
        return label ? label->text() : QString();
    }

    QDialog* topDialog() const {
        const QList<QDialog*> open = navigator->dialogs();
        return open.isEmpty() ? nullptr : open.last();
    }

    std::unique_ptr<QWidget> window;
    // A child of the window, which deletes it.
    Navigator* navigator;
};
