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
    QSize size = kFirstSize;
    // A small screen gets what it has room for; the minimum size still holds. Where the window
    // opens is the window manager's choice.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size());
    _window->resize(size.expandedTo(_window->minimumSize()));
}

void WindowPlacement::remember() {
    // Every close and hide comes here, the quit's among them: the store is written, and the disk
    // touched, only when the place has changed.
    const QString geometry = QString::fromLatin1(_window->saveGeometry().toBase64());
    if (_settings->getString(SettingsKey::windowGeometry) == geometry) return;
    _settings->setString(SettingsKey::windowGeometry, geometry);
}

bool WindowPlacement::eventFilter(QObject* watched, QEvent* event) {
    // A window going to the tray or away for good: the last place it had on screen is the one
    // to come back to.
    if (watched == _window && (event->type() == QEvent::Close || event->type() == QEvent::Hide))
        remember();
    return QObject::eventFilter(watched, event);
}
