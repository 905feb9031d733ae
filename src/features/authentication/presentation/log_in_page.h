#pragma once
// The login screen behind "/login".

#include <QWidget>

namespace state {
class Scope;
}

class LogInPage : public QWidget {
    Q_OBJECT
public:
    explicit LogInPage(state::Scope& scope, QWidget* parent = nullptr);

private:
    state::Scope& _scope;
};
