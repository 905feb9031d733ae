#pragma once
// The saved print delay, as the home screen's status bar shows it.

#include "common_widgets/status_text.h"

class DelayTextWidget : public StatusText {
    Q_OBJECT
public:
    explicit DelayTextWidget(state::Scope& scope, QWidget* parent = nullptr);

protected:
    QString compose() const override;
};
