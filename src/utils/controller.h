#pragma once
// Base of the screens' controllers: an observable operation state and the navigator context
// captured when the controller was made.

#include <QObject>
#include <QPointer>
#include <QString>

#include "routing/navigator.h"

struct OperationState {
    enum class Kind { idle, loading, failed };
    Kind kind = Kind::idle;
    QString error;
    QString stackTrace;

    bool isLoading() const { return kind == Kind::loading; }
    bool hasError() const { return kind == Kind::failed; }
    static OperationState idle() { return {}; }
    static OperationState loading() { return {Kind::loading, {}, {}}; }
    static OperationState failed(QString error, QString stackTrace) {
        return {Kind::failed, std::move(error), std::move(stackTrace)};
    }
};

class Controller : public QObject {
    Q_OBJECT
public:
    explicit Controller(Navigator* context) : _context(context) {}

    const OperationState& operationState() const { return _state; }

    // False once the controller's cell has let it go: its state changes then go nowhere.
    bool isActive() const { return _active; }
    void discard() { _active = false; }

    Navigator* context() const { return _context; }

Q_SIGNALS:
    void operationStateChanged();

protected:
    void setOperationState(OperationState state) {
        if (!_active) return;
        _state = std::move(state);
        Q_EMIT operationStateChanged();
    }

private:
    QPointer<Navigator> _context;
    OperationState _state;
    bool _active = true;
};
