#pragma once
// The first screen: shows the splash while the stored session is checked, then, a second after
// the answer, makes way for the login or the home screen.

#include <QWidget>
#include <chrono>

#include "features/authentication/domain/auth_check_state.h"

class QVBoxLayout;
namespace state {
class Scope;
}

class AuthCheckPage : public QWidget {
    Q_OBJECT
public:
    explicit AuthCheckPage(state::Scope& scope, QWidget* parent = nullptr);

    static constexpr std::chrono::seconds kPause{1};

    // Makes way for the screen the answer of the session check leads to, as the page does once
    // its pause is over.
    static void navigateFor(state::Scope& scope, AuthCheckState state);

private:
    void _build();
    void _setBody(QWidget* body);

    state::Scope& _scope;
    QVBoxLayout* _layout;
    QWidget* _body = nullptr;
    bool _navigationScheduled = false;
};
