#pragma once
// The first screen: restores the stored session and then makes way for login or home.

#include <QWidget>

namespace state {
class Scope;
}

class AuthCheckPage : public QWidget {
    Q_OBJECT
public:
    explicit AuthCheckPage(state::Scope& scope, QWidget* parent = nullptr);

private:
    state::Scope& _scope;
};
