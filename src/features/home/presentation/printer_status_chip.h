#pragma once
// The chosen printer's state in the home screen's bottom row ("Printer: stopped"), in the
// warning colour while the printer would hold a job; nothing while its state is unknown. It asks
// again whenever another printer is chosen.

#include "common_widgets/status_text.h"

class PrinterStatusChip : public StatusText {
    Q_OBJECT
public:
    // Asks for the printer's state at once: the first cycle may be a minute away.
    explicit PrinterStatusChip(state::Scope& scope, QWidget* parent = nullptr);

protected:
    QString compose() const override;

private:
    void _show();
};
