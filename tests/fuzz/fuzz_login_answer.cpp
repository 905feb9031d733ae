// Feeds the login's answer handling what a server may answer, then builds the error details the
// way the login does. Input: "<status>[ context]", a line with the password, then the body.

#include <QDateTime>

#include "features/authentication/data/login_exchange.h"
#include "fuzz_input.h"
#include "core/failure.h"

namespace {

// Splits the input into status, password and body and gives status and body to
// LoginExchange::readAnswer. If that returns an answer, the rules for a wrong login are checked
// and the run ends. If it throws a Failure, the password is blanked out of the body, the details
// are built from the blanked body, and their start, middle and end are checked in turn. The
// address, stack and time are fixed, so the outcome depends on the input alone and a finding can
// be replayed.
const QString kUrl = QStringLiteral("http://127.0.0.1:8765/auth/login");
const QString kStack = QStringLiteral("#0 logIn");
const QString kEllipsis = QStringLiteral(u"\u2026 (truncated)");

// A typed password: blanking it out can only be promised when its text cannot arise from the
// blanks themselves or from a broken byte.
bool checkablePassword(const QString& password) {
    // An empty text is contained in every string, and a password "*" would be found in the blanks.
    // U+FFFD is what fromUtf8 puts in place of a broken byte, so the body can show it without
    // holding the password.
    return !password.isEmpty() && !password.contains(u'*') && !password.contains(QChar(0xFFFD)) &&
           !password.contains(QChar(0xFEFF));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QByteArray body = fuzz::bytes(data, size);
    const QByteArray statusLine = fuzz::takeLine(body);
    const QString password = QString::fromUtf8(fuzz::takeLine(body));
    const bool hasContext = statusLine.contains("context");
    // toInt gives 0 for anything but a number: "401 context" means 401 with a screen, "context"
    // alone means 0 with one.
    const int status = statusLine.split(' ').value(0).toInt();
    const HttpResponse response{
        .statusCode = status, .body = body, .contentType = QByteArrayLiteral("application/json")};

    QString failure;
    try {
        const LoginExchange::Answer answer = LoginExchange::readAnswer(response, hasContext);
        fuzz::expect(!answer.wrongCredentials || (status == 401 && hasContext),
                     "only a 401 with a screen is a wrong login");
        fuzz::expect(!(answer.wrongCredentials && answer.token), "a wrong login has no token");
        return 0;
    } catch (const Failure& e) {
        failure = e.text();
    }
    fuzz::expect(!failure.isEmpty(), "a failure has a text");

    // Blanked while the body is still whole. If it were cut first, a password lying across the
    // limit would keep its first half and no longer be recognised.
    const QByteArray blanked = LoginExchange::withoutSecrets(response.body, password);
    const QString shownBody = QString::fromUtf8(blanked);
    if (checkablePassword(password))
        fuzz::expect(!shownBody.contains(password), "the password never shows in the details");

    const QDateTime now = QDateTime::fromMSecsSinceEpoch(1765791000123);
    const QString details = LoginExchange::errorDetails(
        now, kUrl, HttpResponse{.statusCode = status, .body = blanked, .contentType = response.contentType}, failure, kStack);
    const QString head = QStringLiteral("\nStatus code: %1\nResponse body: ").arg(status);
    const QString tail =
        QStringLiteral("\n\nException: ") + failure + QStringLiteral("\n\nStack trace:\n") + kStack;
    fuzz::expect(details.startsWith(QStringLiteral("Time: ")), "details start with the time");
    // The first match is the real one even when the body repeats this text, because the body comes
    // after it.
    const qsizetype bodyAt = details.indexOf(head);
    fuzz::expect(bodyAt > 0, "details name the status");
    fuzz::expect(details.endsWith(tail), "details end with the failure and the stack");
    const qsizetype from = bodyAt + head.size();
    // What lies between head and tail: with a size of 150, a tail of 60 and the body starting at
    // 80, the length is 150 - 60 - 80 = 10.
    const QString bodyPart = details.mid(from, details.size() - tail.size() - from);
    // Counted in UTF-16 units: 1000 show whole, 1001 are cut and get the ending.
    if (shownBody.size() <= 1000)
        fuzz::expect(bodyPart == shownBody, "a short body shows whole");
    else
        fuzz::expect(bodyPart == shownBody.left(1000) + kEllipsis, "a long body is cut at 1000");
    return 0;
}
