#pragma once
// The home screen behind "/home".

#include <QWidget>

namespace state {
class Scope;
}

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(state::Scope& scope, QWidget* parent = nullptr);

private:
    state::Scope& _scope;
};
