#pragma once
// Base of the screens' controllers: the operation state of the scope's controller cells, and the
// navigator context captured when the controller was made.

#include <QPointer>

#include "routing/navigator.h"
#include "state/controller_base.h"

class Controller : public state::ControllerBase {
    Q_OBJECT
public:
    explicit Controller(Navigator* context) : _context(context) {}

    Navigator* context() const { return _context; }

private:
    QPointer<Navigator> _context;
};
