#include "features/home/data/home_page_repository.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>
#include <QUrl>
#include <vector>

#include "platform/config.h"
#include "platform/settings_store.h"
#include "platform/stack_trace.h"
#include "utils/async.h"
#include "utils/console.h"
#include "utils/failure.h"
#include "utils/sentry_helper.h"
#include "utils/token_helper.h"

namespace {

bool isAuthorizationFailure(const QString& text) {
    return text.contains(QLatin1String("401"));
}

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

// JSON without a declared charset is UTF-8 by definition; any other text without one is
// Latin-1, as HTTP has it. A charset we cannot decode counts as none.
QString decodeBody(const HttpResponse& response) {
    QByteArray mediaType;
    const QByteArray charset = charsetOf(response.contentType, &mediaType);
    std::optional<QStringDecoder> decoder;
    if (!charset.isEmpty()) {
        QStringDecoder declared(charset.constData());
        if (declared.isValid()) decoder.emplace(std::move(declared));
    } else if (mediaType == "application/json") {
        decoder.emplace(QStringDecoder::Utf8);
    }
    if (!decoder) return QString::fromLatin1(response.body);
    QString text = decoder->decode(response.body);
    if (decoder->hasError())
        throw Failure(QStringLiteral("The report list is not valid %1")
                          .arg(QString::fromLatin1(charset.isEmpty() ? "UTF-8" : charset)));
    return text;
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

const state::Provider<HomePageRepository> homePageRepositoryProvider{
    "homePageRepositoryProvider", [](state::Ref& ref) {
        return std::make_shared<HomePageRepository>(&SentryHelper::instance(), ref.services());
    }};

HomePageRepository::HomePageRepository(SentryHelper* helper, AppServices& services)
    : sentryHelper(helper), _services(services) {}

QCoro::Task<QList<Report>> HomePageRepository::fetchReports(QString datetime) {
    std::optional<QList<Report>> reports = co_await tryFetchReports(std::move(datetime));
    co_return reports.value_or(QList<Report>{});
}

QCoro::Task<std::optional<QList<Report>>> HomePageRepository::tryFetchReports(QString datetime) {
    // Locals only after the first wait: the repository may be made anew meanwhile.
    SentryHelper* sentry = sentryHelper;
    AppServices& services = _services;
    async::spawn(sentry->addBreadrumb(QStringLiteral("Fetching reports from server")),
                 "breadcrumb");

    std::optional<QCoro::Task<std::optional<QString>>> report;
    try {
        const std::optional<QString> base = Config::get(QStringLiteral("BASE_URL"));
        if (!base) throw Failure(QStringLiteral("BASE_URL is not set"));
        // The window text needs no escaping, and the server expects it exactly as written.
        const QUrl url(*base + QStringLiteral("/auth/latest-services?datetime=") + datetime);
        HttpClient client(services.network, TokenHelper(services.settings, services.secrets),
                          services.settings);
        const HttpResponse response = co_await client.send(QNetworkRequest(url));
        if (response.statusCode == 401)
            throw Failure(QStringLiteral("401 Unauthorized: Request FAILED"));
        if (response.statusCode != 200) throw Failure(QStringLiteral("Request FAILED"));

        const QString body = decodeBody(response);
        consoleLine(QStringLiteral("200! ") + body);
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(body.toUtf8(), &error);
        if (error.error != QJsonParseError::NoError)
            throw Failure(QStringLiteral("The report list is not JSON: ") + error.errorString());
        if (!document.isArray()) throw Failure(QStringLiteral("The report list is not an array"));

        QList<Report> reports;
        std::vector<QCoro::Task<std::optional<QString>>> elementReports;
        const QJsonArray array = document.array();
        const QSet<qsizetype> fractional = elementsWithWrittenFraction(body);
        for (qsizetype i = 0; i < array.size(); ++i) {
            // One faulty record must not cost the others their print: it alone is reported.
            try {
                if (!array.at(i).isObject())
                    throw Failure(QStringLiteral("Report %1 is not an object").arg(i));
                if (fractional.contains(i))
                    throw Failure(QStringLiteral("Report field \"duration\" is not an integer"));
                reports.append(Report::fromJson(array.at(i).toObject()));
            } catch (const Failure& e) {
                elementReports.push_back(sentry->sendError(e, StackTrace::current()));
            }
        }
        for (auto& task : elementReports) co_await std::move(task);
        co_return reports;
    } catch (const std::exception& e) {
        if (isAuthorizationFailure(failureText(e))) throw;
        // sendError takes what it needs before it first waits, so the task may be started
        // here and awaited once we are out of the handler.
        report.emplace(sentry->sendError(e, StackTrace::current()));
    }
    co_await std::move(*report);
    consoleLine(QStringLiteral("Fetching reports from repo failed returning empty []"));
    co_return std::nullopt;
}

QCoro::Task<QStringList> HomePageRepository::getPrintingParameters() {
    const SettingsStore& store = *_services.settings;
    auto text = [&store](const QString& key, const char* fallback) {
        return store.getString(key).value_or(QString::fromLatin1(fallback));
    };
    co_return QStringList{text(SettingsKey::marginTop, "5"), text(SettingsKey::marginBottom, "0"),
                          text(SettingsKey::marginLeft, "10"), text(SettingsKey::marginRight, "7"),
                          text(SettingsKey::scale, "100")};
}

QCoro::Task<QString> HomePageRepository::getDelay() {
    co_return _services.settings->getString(SettingsKey::delay).value_or(QStringLiteral("10"));
}

QCoro::Task<std::optional<QString>> HomePageRepository::getPrinterUrl() {
    co_return _services.settings->getString(SettingsKey::selectedPrinter);
}

QCoro::Task<std::optional<bool>> HomePageRepository::getServiceStatus() {
    co_return _services.settings->getBool(SettingsKey::startService);
}

QCoro::Task<bool> HomePageRepository::startService() {
    SettingsStore& store = *_services.settings;
    store.setBool(SettingsKey::startService, true);
    co_return store.isPersisting();
}

QCoro::Task<void> HomePageRepository::savePrintingParameters(QString top, QString bottom,
                                                             QString left, QString right,
                                                             QString printer, QString delay,
                                                             QString scale, int reportTypeIndex) {
    SettingsStore& store = *_services.settings;
    store.setString(SettingsKey::marginTop, top);
    store.setString(SettingsKey::marginBottom, bottom);
    store.setString(SettingsKey::marginLeft, left);
    store.setString(SettingsKey::marginRight, right);
    store.setString(SettingsKey::selectedPrinter, printer);
    store.setString(SettingsKey::delay, delay);
    store.setString(SettingsKey::scale, scale);
    store.setInt(SettingsKey::reportTypeIndex, reportTypeIndex);
    co_return;
}

void HomePageRepository::savePrinterUrl(QString printer) {
    _services.settings->setString(SettingsKey::selectedPrinter, printer);
}

QCoro::Task<std::optional<QStringList>> HomePageRepository::getLanguageBool() {
    co_return _services.settings->getStringList(SettingsKey::languageBool);
}

QCoro::Task<void> HomePageRepository::addLanguageBool(QList<bool> flags) {
    QStringList texts;
    for (bool flag : flags) texts << (flag ? QStringLiteral("true") : QStringLiteral("false"));
    _services.settings->setStringList(SettingsKey::languageBool, texts);
    co_return;
}
