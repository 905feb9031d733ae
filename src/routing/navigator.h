#pragma once
// The application's navigator: a stack of full-window screens, with dialogs standing on top as
// routes of their own. Every named navigation of the agent replaces the whole stack.

#include <QDialog>
#include <QPointer>
#include <QStackedLayout>
#include <QVariant>
#include <QWidget>
#include <functional>

#include "state/navigator_key.h"

namespace state {
class Scope;
}

struct RouteSettings {
    QString name;
    QVariant arguments;
};

struct Route {
    RouteSettings settings;
    std::function<QWidget*(state::Scope&)> build;
};

class Navigator : public QWidget {
    Q_OBJECT
public:
    using RouteFactory = std::function<Route(const RouteSettings&)>;

    Navigator(state::Scope* scope, RouteFactory onGenerateRoute, QWidget* parent = nullptr);
    ~Navigator() override;

    state::Scope& scope() const { return *_scope; }

    void setFirstScreen(QWidget* screen);
    // Pushes the named route and removes every route below it, dialogs included.
    void pushNamedAndRemoveUntil(const QString& name, const QVariant& arguments = {});
    // Pushes a screen on top of the current one (the back action pops it).
    void push(QWidget* screen, const QString& name);
    // Closes the top route: the newest dialog, else the top screen when one lies below it.
    bool pop();
    // Shows a modal dialog over the window without blocking; it is a route until it closes.
    void showDialog(QDialog* dialog);

    QStringList routeNames() const;
    QWidget* currentScreen() const;
    QList<QDialog*> dialogs() const;

Q_SIGNALS:
    void routesChanged();

private:
    struct Entry {
        QString name;
        QPointer<QWidget> screen;
    };
    void closeDialogs();
    // Dims the window while a dialog waits for its answer.
    void _showScrim();

    state::Scope* _scope;
    RouteFactory _onGenerateRoute;
    QStackedLayout* _stack;
    QList<Entry> _routes;
    QList<QPointer<QDialog>> _dialogs;
    QPointer<QWidget> _scrim;
};

// The navigator context, or nullptr while the navigator is not built.
Navigator* globalContext();
