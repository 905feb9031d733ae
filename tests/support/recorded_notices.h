#pragma once
// Keeps the notices the agent hands to the desktop, for suites that run no notification daemon.

#include <QList>
#include <QPair>

#include "platform/desktop_notifier.h"

class RecordedNotices final : public DesktopNotifier {
    Q_OBJECT
public:
    QList<QPair<QString, QString>> notices;  // title, body
    bool notify(const QString& title, const QString& body) override {
        notices.append({title, body});
        return true;
    }
};
