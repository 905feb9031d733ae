#include "features/home/data/report_batch.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>
#include <cmath>
#include <optional>

#include "core/console.h"

namespace {

// The charset parameter of a Content-Type value, unquoted; empty when there is none.
QByteArray charsetOf(const QByteArray& contentType, QByteArray* mediaType) {
    const QList<QByteArray> parts = contentType.split(';');
    *mediaType = parts.value(0).trimmed().toLower();
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray parameter = parts.at(i).trimmed();
        const qsizetype equals = parameter.indexOf('=');
        if (equals < 0 || parameter.left(equals).trimmed().toLower() != "charset") continue;
        QByteArray value = parameter.mid(equals + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"'))
            value = value.mid(1, value.size() - 2);
        return value;
    }
    return {};
}

// Reads one JSON string starting at its opening quote; `i` ends after the closing one.
QString readString(QStringView text, qsizetype& i) {
    QString value;
    for (++i; i < text.size() && text[i] != u'"'; ++i) {
        if (text[i] != u'\\' || i + 1 >= text.size()) {
            value += text[i];
            continue;
        }
        // Only "duration" is looked for, so the one-letter escapes need no translation.
        const QChar escaped = text[++i];
        if (escaped == u'u') {
            value += QChar(text.mid(i + 1, 4).toUShort(nullptr, 16));
            i += 4;
        } else {
            value += escaped;
        }
    }
    ++i;
    return value;
}

// Qt's parser keeps 12.0 and 1.2e1 as the integer 12, yet a duration written with a fraction or
// an exponent is not a whole number of minutes. So the text of a parsed array is read once more
// for the elements whose "duration" is written that way.
QSet<qsizetype> elementsWithWrittenFraction(QStringView text) {
    QSet<qsizetype> found;
    QList<QChar> open;
    qsizetype element = -1;
    QString key;
    for (qsizetype i = 0; i < text.size();) {
        const QChar c = text[i];
        if (c.isSpace() || c == u',' || c == u':') {
            ++i;
            continue;
        }
        if (c == u']' || c == u'}') {
            if (!open.isEmpty()) open.removeLast();
            ++i;
            continue;
        }
        if (open.size() == 1) ++element;
        const bool inElementObject = open.size() == 2 && open.last() == u'{';
        if (c == u'[' || c == u'{') {
            open.append(c);
            ++i;
        } else if (c == u'"') {
            const QString value = readString(text, i);
            qsizetype next = i;
            while (next < text.size() && text[next].isSpace()) ++next;
            if (inElementObject && next < text.size() && text[next] == u':') key = value;
        } else {
            const qsizetype start = i;
            while (i < text.size() && !text[i].isSpace() && text[i] != u',' && text[i] != u']' &&
                   text[i] != u'}')
                ++i;
            const QStringView token = text.mid(start, i - start);
            const bool number = token.front().isDigit() || token.front() == u'-';
            const bool fraction =
                number && (token.contains(u'.') || token.contains(u'e', Qt::CaseInsensitive));
            if (inElementObject && key == u"duration" && fraction) found.insert(element);
        }
    }
    return found;
}

}  // namespace

// JSON without a declared charset is UTF-8 by definition; any other text without one is
// Latin-1, as HTTP has it. A charset we cannot decode counts as none.
QString ReportBatch::decode(const QByteArray& body, const QByteArray& contentType) {
    QByteArray mediaType;
    const QByteArray charset = charsetOf(contentType, &mediaType);
    std::optional<QStringDecoder> decoder;
    if (!charset.isEmpty()) {
        QStringDecoder declared(charset.constData());
        if (declared.isValid()) decoder.emplace(std::move(declared));
    } else if (mediaType == "application/json") {
        decoder.emplace(QStringDecoder::Utf8);
    }
    if (!decoder) return QString::fromLatin1(body);
    QString text = decoder->decode(body);
    // One broken byte in one driver's name must not cost the whole list, every cycle: it reads
    // as U+FFFD and the rest is used.
    if (decoder->hasError())
        consoleLine(lcFetch(), QStringLiteral("The report list is not valid %1; the broken bytes "
                                              "read as U+FFFD")
                                   .arg(QString::fromLatin1(charset.isEmpty() ? "UTF-8" : charset)));
    return text;
}

namespace {

// A text field as far as it can be read: a string as it is, a number as its digits, as a car
// number sent as a number would be written; anything else is not readable.
std::optional<QString> readableText(const QJsonValue& value) {
    if (value.isString()) return value.toString();
    if (value.isDouble()) {
        const double number = value.toDouble();
        // Only within qint64's range may it be cast: outside it the cast is undefined.
        if (std::abs(number) < 9.0e18 && number == std::trunc(number))
            return QString::number(qint64(number));
        return QString::number(number, 'g', 17);
    }
    return std::nullopt;
}

}  // namespace

ReportBatch ReportBatch::parse(QStringView text) {
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError)
        throw Failure(QStringLiteral("The report list is not JSON: ") + error.errorString());
    if (!document.isArray()) throw Failure(QStringLiteral("The report list is not an array"));

    ReportBatch batch;
    const QJsonArray array = document.array();
    const QSet<qsizetype> fractional = elementsWithWrittenFraction(text);
    for (qsizetype i = 0; i < array.size(); ++i) {
        // One faulty record must not cost the others their print: it alone is reported.
        try {
            if (!array.at(i).isObject())
                throw Failure(QStringLiteral("Report %1 is not an object").arg(i));
            if (fractional.contains(i))
                throw Failure(QStringLiteral("Report field \"duration\" is not an integer"));
            batch.reports.append(Report::fromJson(array.at(i).toObject()));
        } catch (const Failure& e) {
            const QJsonObject element = array.at(i).toObject();
            batch.faults.append(FaultyReport{
                e, readableText(element.value(QStringLiteral("id"))),
                readableText(element.value(QStringLiteral("car_number"))),
                QJsonDocument(QJsonArray{array.at(i)}).toJson(QJsonDocument::Compact)});
        }
    }
    return batch;
}
