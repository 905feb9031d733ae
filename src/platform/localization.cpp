/*
 * Keeps the texts of one locale in a JSON catalogue and looks keys up in it. A new locale or
 * folder goes through loadCatalog(), which starts from the built-in file and lays the installed
 * one over it. The constructor already loads the fallback locale, so lookups work before init()
 * applies the forced, saved or system choice. The free translate() uses the instance registered
 * with setInstance().
 */
#include "platform/localization.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QPointer>

#include "core/log_categories.h"
#include "platform/resources.h"
#include "platform/settings_store.h"

namespace {
// The QPointer turns null when the registered object is destroyed, so the free translate() then
// fills the key itself instead of following a dangling pointer. Registering takes no ownership.
QPointer<Localization>& current() {
    static QPointer<Localization> instance;
    return instance;
}
}  // namespace

Localization::Localization(SettingsStore* settings, QObject* parent)
    : QObject(parent),
      _settings(settings),
      _locale(fallbackLocale()),
      _catalogDir(installedCatalogDir()) {
    loadCatalog();
}

const QList<QLocale>& Localization::supportedLocales() {
    static const QList<QLocale> locales{QLocale(QLocale::Japanese, QLocale::Japan),
                                        QLocale(QLocale::English, QLocale::UnitedStates)};
    return locales;
}

// en_GB has no exact match and becomes en_US in the second loop; fr_FR matches in neither and
// becomes ja_JP, the first supported locale.
QLocale Localization::resolve(const QLocale& wanted) {
    for (const QLocale& s : supportedLocales())
        if (s.language() == wanted.language() && s.territory() == wanted.territory()) return s;
    for (const QLocale& s : supportedLocales())
        if (s.language() == wanted.language()) return s;
    return fallbackLocale();
}

QString Localization::localeName(const QLocale& locale) {
    return QLocale::languageToCode(locale.language()) + u'_' +
           QLocale::territoryToCode(locale.territory());
}

void Localization::init(const QLocale& systemLocale, const std::optional<QLocale>& forced) {
    const std::optional<QString> saved =
        _settings ? _settings->getString(SettingsKey::locale) : std::nullopt;
    // A saved name QLocale does not know becomes its C locale, which resolve() turns into the
    // fallback. Nothing is saved here, so a forced locale leaves the user's stored choice intact.
    _locale = resolve(forced                       ? *forced
                      : saved && !saved->isEmpty() ? QLocale(*saved)
                                                   : systemLocale);
    loadCatalog();
}

void Localization::setLocale(const QLocale& locale, bool save) {
    const QLocale target = resolve(locale);
    if (target == _locale) return;
    _locale = target;
    loadCatalog();
    if (_settings && save) _settings->setString(SettingsKey::locale, localeName(_locale));
    // Sent last, so a view that translates again in its slot reads the new catalogue.
    Q_EMIT localeChanged();
}

QString Localization::installedCatalogDir() {
    // applicationDirPath() needs the application object; without one, the empty result makes
    // loadCatalog() keep to the built-in texts.
    if (!QCoreApplication::instance()) return {};
    return QDir::cleanPath(QCoreApplication::applicationDirPath() +
                           QStringLiteral("/../share/varo-printer/lang"));
}

void Localization::setCatalogDir(const QString& dir) {
    _catalogDir = dir;
    loadCatalog();
}

// Overlay {"a":{"x":"3"}} on base {"a":{"x":"1","y":"2"}} gives {"a":{"x":"3","y":"2"}}. A branch
// the base lacks is merged into an empty object, so the check of kinds applies at every depth.
QJsonObject Localization::merged(QJsonObject base, const QJsonObject& overlay) {
    for (auto it = overlay.begin(); it != overlay.end(); ++it) {
        const QJsonValue under = base.value(it.key());
        if (it.value().isObject() && (under.isObject() || under.isUndefined()))
            base.insert(it.key(), merged(under.toObject(), it.value().toObject()));
        // Only text replaces text: a value of another kind would hide a whole branch of keys.
        else if (it.value().isString() && (under.isString() || under.isUndefined()))
            base.insert(it.key(), it.value());
    }
    return base;
}

void Localization::loadCatalog() {
    initVaroResources();
    QString fileName = localeName(_locale);
    fileName.replace(u'_', u'-');
    fileName += QStringLiteral(".json");
    QFile file(QStringLiteral(":/lang/") + fileName);
    // Emptied before the open, so a failure leaves no texts of the previous locale behind; the
    // installed file can still supply some.
    _catalog = {};
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcSettings).noquote() << "Translation file missing:" << file.fileName();
    } else {
        _catalog = parseCatalog(file.readAll());
    }
    if (_catalogDir.isEmpty()) return;
    QFile installed(QDir(_catalogDir).filePath(fileName));
    if (!installed.exists()) return;
    QJsonParseError error{};
    const QJsonDocument document =
        installed.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(installed.readAll(), &error)
                                            : QJsonDocument();
    // A broken file must not blank the window: the built-in texts stay.
    if (!document.isObject()) {
        qCWarning(lcSettings).noquote()
            << "Translation file unreadable, the built-in texts stay:" << installed.fileName()
            << (error.error != QJsonParseError::NoError ? error.errorString() : installed.errorString());
        return;
    }
    _catalog = merged(_catalog, document.object());
}

QJsonObject Localization::parseCatalog(const QByteArray& file) {
    return QJsonDocument::fromJson(file).object();
}

QString Localization::lookup(const QJsonObject& catalog, const QString& key, bool* found) {
    if (found) *found = false;
    QJsonValue value = catalog.value(key);
    // The whole key was tried first, so a flat entry named "a.b" wins over "b" inside "a". A path
    // that ends on an object instead of text counts as not found.
    if (value.isUndefined() && key.contains(u'.')) {
        value = QJsonValue(catalog);
        for (const QString& part : key.split(u'.')) {
            if (!value.isObject()) {
                value = QJsonValue::Undefined;
                break;
            }
            value = value.toObject().value(part);
        }
    }
    if (!value.isString()) return key;
    if (found) *found = true;
    return value.toString();
}

QString Localization::fill(QString text, const QStringList& args) {
    qsizetype from = 0;
    for (const QString& arg : args) {
        const qsizetype at = text.indexOf(QStringLiteral("{}"), from);
        if (at < 0) break;
        text.replace(at, 2, arg);
        // Continuing behind the inserted text keeps a "{}" inside an argument from being filled:
        // "{} of {}" with "{}" and "3" gives "{} of 3". Surplus arguments are ignored and surplus
        // placeholders stay.
        from = at + arg.size();
    }
    return text;
}

QString Localization::translate(const QString& key, const QStringList& args) const {
    bool found = false;
    const QString text = lookup(_catalog, key, &found);
    if (!found) qCWarning(lcSettings).noquote() << QStringLiteral("Localization key [%1] not found").arg(key);
    return fill(text, args);
}

Localization* Localization::instance() { return current(); }

void Localization::setInstance(Localization* localization) { current() = localization; }

QString translate(const QString& key, const QStringList& args) {
    if (Localization* l = Localization::instance()) return l->translate(key, args);
    return Localization::fill(key, args);
}
