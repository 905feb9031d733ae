#pragma once
// Puts the window where the user left it and remembers where that is. A first start opens at a
// size that shows the printer setup whole, centred on the screen.

#include <QObject>
#include <QSize>

class QWidget;
class SettingsStore;

class WindowPlacement : public QObject {
    Q_OBJECT
public:
    // Room for the setup face without scrolling, in both languages.
    static constexpr QSize kFirstSize{1024, 720};

    // Places `window` at once; from then on remembers its place whenever it is closed or hidden.
    WindowPlacement(QWidget* window, SettingsStore* settings);
    void remember();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void _place();
    QWidget* _window;
    SettingsStore* _settings;
};
