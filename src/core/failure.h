#pragma once
// The one exception type of the asynchronous flows. It carries the failure's text and, when the
// failure is a server's answer, that exchange, so that a refusal is told by its status code and
// never by a text that user input may have written into the message. It also keeps the stack
// where it was raised: after an asynchronous wait the catching code's stack is the event loop's.

#include <QByteArray>
#include <QList>
#include <QString>
#include <exception>
#include <optional>
#include <string>

// One request and what came back, as far as it got.
struct FailedExchange {
    QByteArray method;       // "GET", "POST"
    QString address;         // without secrets: callers pass what may be shown
    int status = 0;          // 0 when no status line came back
    QByteArray bodyExcerpt;  // the first bytes of the answer
    qint64 elapsedMs = -1;
    // Whether it was with the origin of "BASE_URL", which the session's token belongs to. A
    // refusal from anywhere else (a storage host, a redirect's target) says nothing of the
    // session.
    bool sessionOrigin = true;
};

// Return addresses of the stack where a failure was raised, innermost first. Taken by the
// function the platform installs; empty until one is installed.
namespace raise_site {
using Capture = QList<quintptr> (*)(const void* raiser);
void install(Capture capture);
// `raiser` is the return address into the code that made the failure: frames inside are left out.
QList<quintptr> capture(const void* raiser);
}  // namespace raise_site

class Failure : public std::exception {
public:
    explicit Failure(QString text);
    Failure(QString text, FailedExchange exchange);

    const QString& text() const noexcept { return _text; }
    const char* what() const noexcept override { return _utf8.c_str(); }
    const std::optional<FailedExchange>& exchange() const noexcept { return _exchange; }
    // The server said the session's token is no longer accepted.
    bool isServerRefusal() const noexcept {
        return _exchange && _exchange->status == 401 && _exchange->sessionOrigin;
    }
    const QList<quintptr>& raisedAt() const noexcept { return _raisedAt; }

private:
    QString _text;
    std::string _utf8;
    std::optional<FailedExchange> _exchange;
    QList<quintptr> _raisedAt;
};

// The text of any caught exception, for console lines and error details.
inline QString failureText(const std::exception& e) {
    if (auto* f = dynamic_cast<const Failure*>(&e)) return f->text();
    return QString::fromUtf8(e.what());
}

// Whether the exception is the server's refusal of the session (status 401 from its own origin).
inline bool isServerRefusal(const std::exception& e) {
    auto* f = dynamic_cast<const Failure*>(&e);
    return f && f->isServerRefusal();
}
