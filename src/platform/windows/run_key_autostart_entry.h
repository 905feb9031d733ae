#pragma once
// Start with the session on Windows: a value named after the agent in the user's Run key,
// holding the quoted program path and the argument that starts it in the tray.

#include <QString>

#include "platform/autostart_entry.h"

class RunKeyAutostartEntry final : public AutostartEntry {
    Q_OBJECT
public:
    // `valueName`: the value in the Run key. `program`: the executable it starts; empty means
    // this one.
    explicit RunKeyAutostartEntry(QString valueName = QStringLiteral("VARO Printer"),
                                  QString program = {}, QObject* parent = nullptr);

    bool isEnabled() const override;
    bool setEnabled(bool enabled) override;
    QString command() const;

private:
    QString _valueName;
    QString _program;
};
