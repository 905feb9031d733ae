#pragma once
// What the scope needs of a controller cell: an observable operation state, and a way to cut the
// controller off once its cell has let it go. The navigator context is added on the screens' floor.

#include <QObject>
#include <QString>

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

namespace state {

class ControllerBase : public QObject {
    Q_OBJECT
public:
    const OperationState& operationState() const { return _state; }

    // False once the controller's cell has let it go: its state changes then go nowhere.
    bool isActive() const { return _active; }
    void discard() { _active = false; }

Q_SIGNALS:
    void operationStateChanged();

protected:
    void setOperationState(OperationState state) {
        if (!_active) return;
        _state = std::move(state);
        Q_EMIT operationStateChanged();
    }

private:
    OperationState _state;
    bool _active = true;
};

}  // namespace state
