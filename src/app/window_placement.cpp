#include "app/window_placement.h"

#include <QEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QWidget>

#include "platform/settings_store.h"

WindowPlacement::WindowPlacement(QWidget* window, SettingsStore* settings)
    : QObject(window), _window(window), _settings(settings) {
    _place();
    _window->installEventFilter(this);
}

void WindowPlacement::_place() {
    const std::optional<QString> saved = _settings->getString(SettingsKey::windowGeometry);
    if (saved && _window->restoreGeometry(QByteArray::fromBase64(saved->toLatin1()))) return;
    QSize size = kFirstSize.expandedTo(_window->minimumSize());
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) {
        _window->resize(size);
        return;
    }
    // A small screen gets what it has room for; the minimum size still holds.
    const QRect room = screen->availableGeometry();
    size = size.boundedTo(room.size()).expandedTo(_window->minimumSize());
    QRect frame(QPoint(), size);
    frame.moveCenter(room.center());
    _window->setGeometry(frame);
}

void WindowPlacement::remember() {
    _settings->setString(SettingsKey::windowGeometry,
                         QString::fromLatin1(_window->saveGeometry().toBase64()));
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    // A window going to the tray or away for good: the last place it had on screen is the one
    // to come back to.
    if (watched == _window && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        remember();
    return QObject::eventFilter(watched, event);
}
