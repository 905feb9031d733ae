#pragma once
// The one exception type of the asynchronous flows: it carries the failure's text, so that
// callers can ask whether it "contains 401" exactly as they would ask of a message.

#include <QString>
#include <exception>
#include <string>

class Failure : public std::exception {
public:
    explicit Failure(QString text) : _text(std::move(text)), _utf8(_text.toStdString()) {}

    const QString& text() const noexcept { return _text; }
    const char* what() const noexcept override { return _utf8.c_str(); }

private:
    QString _text;
    std::string _utf8;
};

// The text of any caught exception, for console lines and error details.
inline QString failureText(const std::exception& e) {
    if (auto* f = dynamic_cast<const Failure*>(&e)) return f->text();
    return QString::fromUtf8(e.what());
}
