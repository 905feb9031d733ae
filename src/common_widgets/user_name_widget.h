#pragma once
// The signed-in user id; empty until one is known.

#include "common_widgets/status_text.h"

class UserNameWidget : public StatusText {
    Q_OBJECT
public:
    explicit UserNameWidget(state::Scope& scope, QWidget* parent = nullptr);

    static constexpr int kGap = 35;

protected:
    QString compose() const override;
};
