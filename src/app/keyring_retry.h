#pragma once
// When the stored session could not be read because the keyring did not answer: an agent that
// waits in the tray says so on the desktop, and asks the keyring again while it waits there, so
// that it goes on with the stored session once the keyring answers (a keyring that comes up
// after the session's autostart, a locked one the user unlocks).

#include <QObject>
#include <QPointer>
#include <chrono>

#include <QCoroTask>

class Navigator;
class QWidget;
namespace state {
class Scope;
}

class KeyringRetry : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::seconds kInterval{30};

    KeyringRetry(state::Scope& scope, QWidget* window, Navigator* navigator,
                 QObject* parent = nullptr);

    bool isRetrying() const { return _retrying; }

private:
    void _onCheck();
    bool _waitsInTheTray() const;
    bool _onlyTheLoginScreen() const;
    static QCoro::Task<void> _retry(QPointer<KeyringRetry> self);

    state::Scope& _scope;
    QPointer<QWidget> _window;
    QPointer<Navigator> _navigator;
    bool _retrying = false;
    bool _checked = false;
};
