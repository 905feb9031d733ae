#pragma once
// The key through which code without a view of its own reaches the navigator. Below the screens
// it is only an object (is there a window to speak through?); routing/navigator.h gives it its
// type for the code that navigates.

#include <QObject>
#include <QPointer>

class NavigatorKey {
public:
    QObject* currentState() const { return _navigator; }
    void attach(QObject* navigator) { _navigator = navigator; }

private:
    QPointer<QObject> _navigator;
};

struct NavigationService {
    static NavigatorKey& navigatorKey();
};
