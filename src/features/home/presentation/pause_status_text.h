#pragma once
// "Printing paused until 10:30" in the home screen's bottom row, in the warning colour, while
// automatic printing is paused; nothing otherwise.

#include "common_widgets/status_text.h"

class PauseStatusText : public StatusText {
    Q_OBJECT
public:
    explicit PauseStatusText(state::Scope& scope, QWidget* parent = nullptr);

protected:
    QString compose() const override;
};
