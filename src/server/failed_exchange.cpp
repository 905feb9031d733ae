/*
 * Builds the record of a request that an error report may carry: secrets are blanked from the body
 * before it is shortened, and the address is kept only as addressWithoutSecrets gives it.
 */
#include "server/failed_exchange.h"

#include <QRegularExpression>

namespace {

const QString kFiltered = QStringLiteral("[Filtered]");

}  // namespace

QByteArray bodyExcerpt(const QByteArray& body) {
    // Blanked out over more than is kept, so that no secret is cut in two and half kept.
    QString text = QString::fromUtf8(body.left(8 * kBodyExcerptBytes));
    // A backslash is taken together with the character after it, so "access_token":"a\"b" matches
    // up to its real closing quote.
    static const QRegularExpression field(
        QStringLiteral(
            R"(("[^"]*(?:token|passw|secret|authorization)[^"]*"\s*:\s*")(?:[^"\\]|\\.)*")"),
        QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression bearer(QStringLiteral(R"(\b(Bearer\s+)[^\s"',;]+)"),
                                           QRegularExpression::CaseInsensitiveOption);
    // The match took the closing quote too, so it is put back.
    text.replace(field, QStringLiteral("\\1") + kFiltered + u'"');
    text.replace(bearer, QStringLiteral("\\1") + kFiltered);
    QByteArray bytes = text.toUtf8();
    if (bytes.size() <= kBodyExcerptBytes) return bytes;
    // The size check keeps at(cut) in range; a three-byte character at 1023 to 1025 moves the cut
    // to 1023 and is dropped whole.
    qsizetype cut = kBodyExcerptBytes;
    while (cut > 0 && (uchar(bytes.at(cut)) & 0xC0) == 0x80) --cut;
    return bytes.left(cut);
}

FailedExchange failedExchange(QByteArray method, const QUrl& address, int status,
                              const QByteArray& body, qint64 elapsedMs, bool sessionOrigin) {
    FailedExchange exchange;
    exchange.method = std::move(method);
    exchange.address = addressWithoutSecrets(address);
    exchange.status = status;
    exchange.bodyExcerpt = bodyExcerpt(body);
    exchange.elapsedMs = elapsedMs;
    exchange.sessionOrigin = sessionOrigin;
    return exchange;
}
