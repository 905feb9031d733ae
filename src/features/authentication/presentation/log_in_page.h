#pragma once
// The login screen behind "/login": company id, user id and password, and the login button.
// The fields live in auto-disposed cells that this page watches, so every visit starts empty.

#include <QWidget>

#include <QCoroTask>

class LogInField;
class PulsingIndicator;
class QLabel;
class QPushButton;
namespace state {
class Scope;
}

class LogInPage : public QWidget {
    Q_OBJECT
public:
    explicit LogInPage(state::Scope& scope, QWidget* parent = nullptr);

    static constexpr int kFormWidth = 350;
    static constexpr int kButtonWidth = 335;

private:
    bool _pressTaken = false;
    void _retranslate();
    void _showOperationState();
    bool _validate();
    QCoro::Task<void> _onLogInPressed();

    state::Scope& _scope;
    LogInField* _company;
    LogInField* _userName;
    LogInField* _password;
    QPushButton* _logInButton;
    QLabel* _buttonLabel;
    PulsingIndicator* _buttonIndicator;
};
