#include "state/scope.h"

namespace state {

Scope::~Scope() {
    _closing = true;
    // Controllers still running an operation must not report into a scope that is gone.
    for (auto it = _recreate.begin(); it != _recreate.end(); ++it) it.value()();
}

void Scope::adopt(const void* key, CellBase* cell, bool disposeWhenIdle) {
    cell->setParent(this);
    _cells.insert(key, cell);
    if (disposeWhenIdle) _disposeWhenIdle.insert(key);
}

void Scope::scheduleDisposeCheck(const void* key) {
    if (!_disposeWhenIdle.contains(key)) return;
    // Like a frame's end: a cell read by an event handler survives until the handler is done.
    QTimer::singleShot(0, this, [this, key] {
        CellBase* cell = _cells.value(key);
        if (!cell || cell->_watchers > 0) return;
        if (auto dispose = _recreate.take(cell)) dispose();
        _cells.remove(key);
        _disposeWhenIdle.remove(key);
        delete cell;
    });
}

void Scope::depend(CellBase* owner, const void* provider) {
    CellBase* watched = _cells.value(provider);
    if (!watched || !owner) return;
    const auto edge = qMakePair(watched, owner);
    if (_dependencies.contains(edge)) return;
    _dependencies.insert(edge);
    connect(watched, &CellBase::changed, owner, [this, owner] { invalidate(owner); });
    connect(owner, &QObject::destroyed, this, [this, edge] { _dependencies.remove(edge); });
}

void Scope::invalidate(CellBase* cell) {
    auto recreate = _recreate.value(cell);
    if (recreate) recreate();
}

}  // namespace state
