#pragma once
// The observable pieces of the application state: the base of every cell, the value a view of
// an asynchronous computation sees, and the editable text that input fields share with the logic.

#include <QObject>
#include <QString>
#include <exception>
#include <memory>
#include <optional>
#include <variant>

namespace state {

class CellBase : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Dependents created or computed from this cell's value drop their result.
    void notify() { Q_EMIT changed(); }

Q_SIGNALS:
    void changed();
    void invalidated();

protected:
    friend class Scope;
    friend class Ref;
    int _watchers = 0;
};

// Loading, data or error: what an asynchronous or stream cell holds.
template <class T>
class AsyncValue {
public:
    static AsyncValue loading() { return AsyncValue(); }
    static AsyncValue data(T value) {
        AsyncValue v;
        v._value = std::move(value);
        return v;
    }
    static AsyncValue error(QString message) {
        AsyncValue v;
        v._error = std::move(message);
        return v;
    }

    bool isLoading() const { return !_value && !_error; }
    bool hasValue() const { return _value.has_value(); }
    bool hasError() const { return _error.has_value(); }
    const T& value() const { return *_value; }
    const QString& error() const { return *_error; }

private:
    std::optional<T> _value;
    std::optional<QString> _error;
};

// The text of an input field held by a cell. The object is never replaced; writers change its
// text and every field bound to it follows at once. The cell's watchers are not told.
class EditableText : public QObject {
    Q_OBJECT
public:
    explicit EditableText(QString text = {}) : _text(std::move(text)) {}
    const QString& text() const { return _text; }
    void setText(const QString& text) {
        if (text == _text) return;
        _text = text;
        Q_EMIT textChanged(_text);
    }
    void clear() { setText(QString()); }

Q_SIGNALS:
    void textChanged(const QString& text);

private:
    QString _text;
};

using EditableTextPtr = std::shared_ptr<EditableText>;

}  // namespace state
