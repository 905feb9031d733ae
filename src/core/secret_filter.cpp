/*
 * Blanks secrets in addresses, alone or inside free text. textWithoutSecrets finds the addresses
 * in a text and hands those that hold a secret to addressWithoutSecrets, which parses them with
 * QUrl or falls back to a pattern search. Both ways judge a query value by its name alone, through
 * soundsSecret.
 */
#include "core/secret_filter.h"

#include <QRegularExpression>
#include <QUrlQuery>

namespace {

const QString kFiltered = QStringLiteral("[Filtered]");

// Matches anywhere in the name and in any case, so accessToken counts, but so does author, because
// it contains "auth".
bool soundsSecret(const QString& name) {
    static const QRegularExpression secret(
        QStringLiteral("token|passw|secret|auth|key|session|signature|credential"),
        QRegularExpression::CaseInsensitiveOption);
    return secret.match(name).hasMatch();
}

bool holdsSecret(const QUrl& url) {
    if (!url.userInfo().isEmpty()) return true;
    const QUrlQuery query(url);
    // Names come out percent-encoded and are decoded before the test, so %74oken is recognised as
    // token.
    for (const auto& [name, value] : query.queryItems(QUrl::FullyEncoded))
        if (soundsSecret(QUrl::fromPercentEncoding(name.toUtf8()))) return true;
    return false;
}

}  // namespace

QString addressWithoutSecrets(const QUrl& address) {
    QUrl url = address.adjusted(QUrl::RemoveUserInfo | QUrl::RemoveFragment);
    if (url.hasQuery()) {
        QUrlQuery query(url);
        QList<QPair<QString, QString>> items = query.queryItems(QUrl::FullyEncoded);
        for (auto& [name, value] : items)
            if (soundsSecret(QUrl::fromPercentEncoding(name.toUtf8()))) value = kFiltered;
        query.setQueryItems(items);
        url.setQuery(query);
    }
    return url.toString(QUrl::FullyEncoded);
}

QString addressWithoutSecrets(const QString& address) {
    const QUrl url(address);
    // A relative address has no scheme and takes the pattern search below:
    // /report?token=abc&page=2 becomes /report?token=[Filtered]&page=2.
    if (url.isValid() && !url.scheme().isEmpty()) return addressWithoutSecrets(url);
    // Not an address Qt can read: its query-like part is still looked through.
    static const QRegularExpression item(QStringLiteral(R"(([?&;]([^=&#\s]*)=)([^&#\s]*))"));
    QString filtered = address;
    qsizetype offset = 0;
    QRegularExpressionMatchIterator it = item.globalMatch(address);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        if (!soundsSecret(QUrl::fromPercentEncoding(match.captured(2).toUtf8()))) continue;
        filtered.replace(match.capturedStart(3) + offset, match.capturedLength(3), kFiltered);
        // Match positions refer to the unchanged address, so the growth so far is carried along:
        // replacing abc by the ten characters of [Filtered] shifts later positions by 7.
        offset += kFiltered.size() - match.capturedLength(3);
    }
    return filtered;
}

QString textWithoutSecrets(const QString& text) {
    // An address ends where blanks, quotes or brackets around it begin.
    static const QRegularExpression address(
        QStringLiteral(R"([A-Za-z][A-Za-z0-9+.-]*://[^\s"'<>()\[\]{}]+)"));
    QString filtered;
    qsizetype from = 0;
    QRegularExpressionMatchIterator it = address.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        // An address without a secret stays exactly as written.
        if (!holdsSecret(QUrl(match.captured()))) continue;
        filtered += QStringView(text).mid(from, match.capturedStart() - from);
        filtered += addressWithoutSecrets(match.captured());
        from = match.capturedEnd();
    }
    // Still 0 only if no address was replaced, since a match is never empty.
    if (from == 0) return text;
    filtered += QStringView(text).mid(from);
    return filtered;
}
