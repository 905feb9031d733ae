#pragma once
// The part of the login exchange that needs no network: the form it sends, how it reads the
// server's answer, and the details it shows when the login fails.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <optional>

#include "server/http_client.h"

class LoginExchange {
public:
    struct Answer {
        bool wrongCredentials = false;  // a 401 while there is a screen to say so
        std::optional<QString> token;   // absent: nothing to store
    };

    static QByteArray form(const QString& companyId, const QString& userId,
                           const QString& password);
    // Throws Failure for every answer the login must report: not a UTF-8 JSON object, an
    // "error" key, or a token that is not a text.
    // A failure carries the exchange, with `password` blanked out of the body.
    static Answer readAnswer(const HttpResponse& response, bool hasContext,
                             const QString& password = QString());
    // The body with the password and any token in it blanked out.
    static QByteArray withoutSecrets(const QByteArray& body, const QString& password);
    static QString errorDetails(const QDateTime& now, const QString& url,
                                const std::optional<HttpResponse>& response, const QString& failure,
                                const QString& stackTrace);
};
