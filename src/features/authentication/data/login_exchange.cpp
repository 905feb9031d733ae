#include "features/authentication/data/login_exchange.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>
#include <QStringList>
#include <QSysInfo>

#include "core/failure.h"

namespace {

const QString kNoResponse = QStringLiteral("(no response)");
constexpr qsizetype kMaxBodyInDetails = 1000;

// application/x-www-form-urlencoded as browsers write it: UTF-8, blanks as "+", and only
// letters, digits and "*-._" left as they are.
QByteArray formEncoded(const QString& value) {
    QByteArray encoded = value.toUtf8().toPercentEncoding(" *", "~");
    encoded.replace(' ', '+');
    return encoded;
}

QJsonObject parseObject(const QByteArray& body, const FailedExchange& exchange) {
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    if (decoder.hasError())
        throw Failure(QStringLiteral("FormatException: the answer is not UTF-8"), exchange);
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure(QStringLiteral("FormatException: ") + error.errorString(), exchange);
    if (!document.isObject())
        throw Failure(QStringLiteral("FormatException: the answer is not a JSON object"),
                      exchange);
    return document.object();
}

}  // namespace

QByteArray LoginExchange::form(const QString& companyId, const QString& userId,
                               const QString& password) {
    return "yotrax_id=" + formEncoded(companyId) + "&user_id=" + formEncoded(userId) +
           "&password=" + formEncoded(password);
}

LoginExchange::Answer LoginExchange::readAnswer(const HttpResponse& response, bool hasContext,
                                                const QString& password) {
    // What an error report may tell of the exchange: the body without the password or token.
    HttpResponse shown = response;
    shown.body = withoutSecrets(response.body, password);
    const FailedExchange exchange = shown.failedExchange();
    // The body is read before the status: a 401 that is not a JSON object is a failure too.
    const QJsonObject answer = parseObject(response.body, exchange);
    if (response.statusCode == 401 && hasContext) return Answer{true, std::nullopt};
    if (answer.contains(QStringLiteral("error")))
        throw Failure(QStringLiteral("Exception: %1").arg(response.statusCode), exchange);
    if (!answer.contains(QStringLiteral("access_token"))) return {};
    const QJsonValue token = answer.value(QStringLiteral("access_token"));
    if (!token.isString())
        throw Failure(QStringLiteral("FormatException: access_token is not a text"), exchange);
    return Answer{false, token.toString()};
}

// A server that echoes the form would put the password into the details the user copies
// around; the token may sit in the body when storing it failed. Both are blanked out in the
// forms a body is likely to carry them in.
QByteArray LoginExchange::withoutSecrets(const QByteArray& body, const QString& password) {
    QStringList secrets{password};
    const QJsonObject answer = QJsonDocument::fromJson(body).object();
    if (answer.value(QStringLiteral("access_token")).isString())
        secrets << answer.value(QStringLiteral("access_token")).toString();
    QByteArray blanked = body;
    for (const QString& secret : std::as_const(secrets)) {
        if (secret.isEmpty()) continue;
        QByteArray json = QJsonDocument(QJsonArray{secret}).toJson(QJsonDocument::Compact);
        json = json.mid(2, json.size() - 4);  // ["..."] without brackets and quotes
        for (const QByteArray& written : {secret.toUtf8(), formEncoded(secret), json})
            blanked.replace(written, "********");
    }
    return blanked;
}

QString LoginExchange::errorDetails(const QDateTime& now, const QString& url,
                                    const std::optional<HttpResponse>& response,
                                    const QString& failure, const QString& stackTrace) {
    QString body = kNoResponse;
    if (response) {
        // Unlike the answer itself, a broken byte must not hide the rest of the body here.
        body = QString::fromUtf8(response->body);
        if (body.size() > kMaxBodyInDetails)
            body = body.left(kMaxBodyInDetails) + QStringLiteral(u"\u2026 (truncated)");
    }
    const QString status = response ? QString::number(response->statusCode) : kNoResponse;
    return QStringLiteral("Time: ") + now.toLocalTime().toString(Qt::ISODateWithMs) +
           QStringLiteral("\nPlatform: ") + QSysInfo::productType() + u' ' +
           QSysInfo::productVersion() + QStringLiteral("\nURL: ") + url +
           QStringLiteral("\nStatus code: ") + status + QStringLiteral("\nResponse body: ") + body +
           QStringLiteral("\n\nException: ") + failure + QStringLiteral("\n\nStack trace:\n") +
           stackTrace;
}
