#pragma once
// The root view: the window with the application's navigator, showing the first screen.

#include <QWidget>

namespace state {
class Scope;
}
class Navigator;

class MyApp : public QWidget {
    Q_OBJECT
public:
    explicit MyApp(state::Scope& scope, QWidget* parent = nullptr);
    ~MyApp() override;
    Navigator* navigator() const { return _navigator; }

private:
    Navigator* _navigator;
};
