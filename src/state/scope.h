#pragma once
// The application-state scope: it owns every cell, creates each at first use from its provider
// (a top-level constant such as reportListProvider) and tells watching views about changes.

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <concepts>
#include <functional>
#include <memory>

#include <QCoroTask>

#include "state/cell.h"
#include "state/controller_base.h"

struct AppServices;

namespace state {

class Scope;
class Ref;

// Settable cell; with autoDispose it is dropped as soon as no view watches it.
template <class T>
struct StateProvider {
    const char* name;
    std::function<T(Ref&)> initial;
    bool autoDispose = false;
};

// Object cell: a service, repository or router, made again when a cell it watched changes.
template <class T>
struct Provider {
    const char* name;
    std::function<std::shared_ptr<T>(Ref&)> create;
};

// Controller cell: dropped when no view watches it; a later read makes a fresh controller.
template <class C>
struct ControllerProvider {
    const char* name;
    std::function<std::shared_ptr<C>(Ref&)> create;
};

// Notifier cell: an object that sets a plain value of its own and says so with `changed`.
template <class N>
struct NotifierProvider {
    const char* name;
    std::function<std::shared_ptr<N>(Ref&)> create;
};

// Asynchronous cell: computed at first use, again whenever a cell it watched changes.
template <class T>
struct FutureProvider {
    const char* name;
    std::function<QCoro::Task<T>(Ref)> compute;
};

// The producer behind a stream cell; it is told whether anybody listens so it can rest.
template <class T>
class StreamSource : public QObject {
public:
    virtual void setListening(bool listening) = 0;
    std::function<void(AsyncValue<T>)> emitValue;
};

template <class T>
struct StreamProvider {
    const char* name;
    std::function<std::unique_ptr<StreamSource<T>>(Ref&)> create;
};

namespace detail {

template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<QList<T>> : std::true_type {};

// Lists are replaced, never changed in place, so a newly set list always counts as new.
template <class T>
bool sameValue(const T& a, const T& b) {
    if constexpr (IsList<T>::value || !std::equality_comparable<T>)
        return false;
    else
        return a == b;
}

template <class T>
class ValueCell : public CellBase {
public:
    T value;
    explicit ValueCell(T v) : value(std::move(v)) {}
};

template <class T>
class ObjectCell : public CellBase {
public:
    std::shared_ptr<T> object;
};

template <class T>
class FutureCell : public CellBase {
public:
    AsyncValue<T> value = AsyncValue<T>::loading();
    int generation = 0;
};

template <class T>
class StreamCell : public CellBase {
public:
    AsyncValue<T> value = AsyncValue<T>::loading();
    std::unique_ptr<StreamSource<T>> source;
};

}  // namespace detail

// What a cell's creation or a service holds: read, watch and set other cells. A watch made
// through a Ref ties the owner to the watched cell, so the owner is made again on a change.
class Ref {
public:
    Ref(Scope* scope, CellBase* owner) : _scope(scope), _owner(owner) {}

    Scope& scope() const { return *_scope; }
    AppServices& services() const;

    template <class P>
    decltype(auto) read(const P& provider) const;
    template <class P>
    auto watch(const P& provider) const;
    template <class T>
    void set(const StateProvider<T>& provider, T value) const;
    template <class T>
    void reset(const StateProvider<T>& provider) const;

private:
    Scope* _scope;
    QPointer<CellBase> _owner;
};

class Scope : public QObject {
    Q_OBJECT
public:
    explicit Scope(AppServices* services, QObject* parent = nullptr)
        : QObject(parent), _services(services) {}
    ~Scope() override;

    AppServices& services() const { return *_services; }

    // --- settable and auto-disposed cells
    template <class T>
    T read(const StateProvider<T>& p) {
        auto* cell = valueCell(p);
        if (p.autoDispose) scheduleDisposeCheck(&p);
        return cell->value;
    }
    template <class T>
    void set(const StateProvider<T>& p, T value) {
        auto* cell = valueCell(p);
        if (detail::sameValue(cell->value, value)) return;
        cell->value = std::move(value);
        cell->notify();
    }
    // Changes the held value in place without telling anybody.
    template <class T, class F>
    void mutateSilently(const StateProvider<T>& p, F&& change) {
        change(valueCell(p)->value);
    }
    template <class T>
    void reset(const StateProvider<T>& p) {
        auto* cell = findCell<detail::ValueCell<T>>(&p);
        if (!cell) return;
        Ref ref(this, cell);
        cell->value = p.initial(ref);
        cell->notify();
    }

    // --- object cells
    template <class T>
    std::shared_ptr<T> read(const Provider<T>& p) {
        auto* cell = objectCell<T>(&p);
        if (!cell->object) {
            Ref ref(this, cell);
            cell->object = p.create(ref);
        }
        return cell->object;
    }

    // --- controller cells
    template <class C>
    std::shared_ptr<C> read(const ControllerProvider<C>& p) {
        auto* cell = objectCell<C>(&p, true);
        if (!cell->object) {
            Ref ref(this, cell);
            cell->object = p.create(ref);
            connect(cell->object.get(), &ControllerBase::operationStateChanged, cell,
                    &CellBase::notify);
        }
        scheduleDisposeCheck(&p);
        return cell->object;
    }

    // --- notifier cells
    template <class N>
    std::shared_ptr<N> read(const NotifierProvider<N>& p) {
        auto* cell = objectCell<N>(&p);
        if (!cell->object) {
            Ref ref(this, cell);
            cell->object = p.create(ref);
            connect(cell->object.get(), &N::changed, cell, &CellBase::notify);
        }
        return cell->object;
    }

    // --- asynchronous cells
    template <class T>
    AsyncValue<T> read(const FutureProvider<T>& p) {
        return futureCell(p)->value;
    }

    // --- stream cells
    template <class T>
    AsyncValue<T> read(const StreamProvider<T>& p) {
        return streamCell(p)->value;
    }

    // A view watches a cell: onChange runs on every change while the view lives. Auto-disposed
    // and controller cells live exactly as long as somebody watches them.
    template <class P>
    void listen(const P& provider, QObject* view, std::function<void()> onChange) {
        read(provider);
        CellBase* cell = _cells.value(&provider);
        ++cell->_watchers;
        if (cell->_watchers == 1) Q_EMIT cell->invalidated();  // wakes a resting stream
        connect(cell, &CellBase::changed, view, std::move(onChange));
        const void* key = &provider;
        connect(view, &QObject::destroyed, cell, [this, cell, key] {
            if (--cell->_watchers == 0) {
                Q_EMIT cell->invalidated();
                scheduleDisposeCheck(key);
            }
        });
    }

    // Ties `owner` to `provider`: a change of the latter makes the former drop its result.
    void depend(CellBase* owner, const void* provider);

    bool contains(const void* provider) const { return _cells.contains(provider); }
    int watcherCount(const void* provider) const {
        auto* cell = _cells.value(provider);
        return cell ? cell->_watchers : 0;
    }

private:
    template <class Cell>
    Cell* findCell(const void* key) const {
        return static_cast<Cell*>(_cells.value(key));
    }

    template <class T>
    detail::ValueCell<T>* valueCell(const StateProvider<T>& p) {
        if (auto* cell = findCell<detail::ValueCell<T>>(&p)) return cell;
        Ref ref(this, nullptr);
        auto* cell = new detail::ValueCell<T>(p.initial(ref));
        adopt(&p, cell, p.autoDispose);
        return cell;
    }

    template <class T>
    detail::ObjectCell<T>* objectCell(const void* key, bool disposeWhenIdle = false) {
        if (auto* cell = findCell<detail::ObjectCell<T>>(key)) return cell;
        auto* cell = new detail::ObjectCell<T>();
        adopt(key, cell, disposeWhenIdle);
        _recreate.insert(cell, [cell] {
            if constexpr (std::derived_from<T, ControllerBase>) {
                if (cell->object) cell->object->discard();
            }
            cell->object.reset();
        });
        return cell;
    }

    template <class T>
    detail::FutureCell<T>* futureCell(const FutureProvider<T>& p) {
        if (auto* cell = findCell<detail::FutureCell<T>>(&p)) return cell;
        auto* cell = new detail::FutureCell<T>();
        adopt(&p, cell, false);
        _recreate.insert(cell, [this, cell, &p] {
            if (!_closing) compute(cell, p);
        });
        compute(cell, p);
        return cell;
    }

    template <class T>
    static QCoro::Task<void> runComputation(QPointer<detail::FutureCell<T>> cell, int generation,
                                            QCoro::Task<T> task) {
        AsyncValue<T> outcome = AsyncValue<T>::loading();
        try {
            outcome = AsyncValue<T>::data(co_await std::move(task));
        } catch (const std::exception& e) {
            outcome = AsyncValue<T>::error(QString::fromUtf8(e.what()));
        }
        if (!cell || cell->generation != generation) co_return;
        cell->value = std::move(outcome);
        cell->notify();
    }

    template <class T>
    void compute(detail::FutureCell<T>* cell, const FutureProvider<T>& p) {
        const int generation = ++cell->generation;
        const bool wasLoading = cell->value.isLoading();
        cell->value = AsyncValue<T>::loading();
        if (!wasLoading) cell->notify();
        runComputation<T>(cell, generation, p.compute(Ref(this, cell)));
    }

    template <class T>
    detail::StreamCell<T>* streamCell(const StreamProvider<T>& p) {
        if (auto* cell = findCell<detail::StreamCell<T>>(&p)) return cell;
        auto* cell = new detail::StreamCell<T>();
        adopt(&p, cell, false);
        Ref ref(this, cell);
        cell->source = p.create(ref);
        cell->source->emitValue = [cell](AsyncValue<T> v) {
            cell->value = std::move(v);
            cell->notify();
        };
        connect(cell, &CellBase::invalidated, cell,
                [cell] { cell->source->setListening(cell->_watchers > 0); });
        cell->source->setListening(false);
        return cell;
    }

    void adopt(const void* key, CellBase* cell, bool disposeWhenIdle);
    void scheduleDisposeCheck(const void* key);
    void invalidate(CellBase* cell);

    AppServices* _services;
    bool _closing = false;
    QHash<const void*, CellBase*> _cells;
    QSet<const void*> _disposeWhenIdle;
    QHash<CellBase*, std::function<void()>> _recreate;
    QSet<QPair<CellBase*, CellBase*>> _dependencies;
};

template <class P>
decltype(auto) Ref::read(const P& provider) const {
    return _scope->read(provider);
}

template <class P>
auto Ref::watch(const P& provider) const {
    auto value = _scope->read(provider);
    if (_owner) _scope->depend(_owner, &provider);
    return value;
}

template <class T>
void Ref::set(const StateProvider<T>& provider, T value) const {
    _scope->set(provider, std::move(value));
}

template <class T>
void Ref::reset(const StateProvider<T>& provider) const {
    _scope->reset(provider);
}

inline AppServices& Ref::services() const { return _scope->services(); }

}  // namespace state
