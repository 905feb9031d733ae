#pragma once
// A navigator in a window of its own, attached as the application's navigator while it lives.
// Every route name builds a blank screen named after the route, so tests can follow navigation.

#include <QWidget>
#include <memory>

#include "routing/navigator.h"
#include "state/scope.h"

class TestNavigator {
public:
    explicit TestNavigator(state::Scope& scope);
    ~TestNavigator();

    Navigator* navigator() const { return _navigator; }
    int changes = 0;  // route stack changes since construction

private:
    std::unique_ptr<QWidget> _window;
    Navigator* _navigator;
};
