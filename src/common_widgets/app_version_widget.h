#pragma once
// The agent's version, under the login form and in the home screen's status bar.

#include "common_widgets/status_text.h"

class AppVersionWidget : public StatusText {
    Q_OBJECT
public:
    explicit AppVersionWidget(state::Scope& scope, QWidget* parent = nullptr);

protected:
    QString compose() const override;
};
