#pragma once
// The "Start with the session" switch: the platform's autostart entry, switched on by itself the
// first time the service starts, so an office PC prints again after a reboot without anybody
// starting the agent by hand. Once the user has chosen, the choice stands; an administrator's
// default takes the place of "on", and a lock holds the entry as it says.

#include <QObject>

#include "state/scope.h"

class SessionAutostart : public QObject {
    Q_OBJECT
public:
    explicit SessionAutostart(state::Scope& scope, QObject* parent = nullptr);

    bool isOn() const;
    // The administrator holds the switch: the entry is kept as the policy says.
    bool isLocked() const;
    // False when the system refused or the administrator holds the switch; the switch then
    // stays as it was.
    bool setOn(bool on);

Q_SIGNALS:
    void changed(bool on);

private:
    bool _switch(bool on);
    void _keepLocked();
    void _onServiceStarted();
    state::Scope& _scope;
};

extern const state::Provider<SessionAutostart> sessionAutostartProvider;
