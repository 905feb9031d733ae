#pragma once
// The localization facility: the current locale (Japanese or English), its translation file,
// lookup of dotted keys with "{}" arguments, and the saved choice under "locale".
// The catalogues are built into the program; an installation also puts them in
// share/varo-printer/lang beside the program's bin folder, and a text found there wins, so a
// wording can be corrected in place. A key the installed file lacks keeps the built-in text.

#include <QJsonObject>
#include <QLocale>
#include <QObject>
#include <QStringList>
#include <optional>

class SettingsStore;

class Localization : public QObject {
    Q_OBJECT
public:
    explicit Localization(SettingsStore* settings, QObject* parent = nullptr);

    static const QList<QLocale>& supportedLocales();  // ja_JP, en_US, in this order
    static QLocale fallbackLocale() { return supportedLocales().first(); }
    // The supported locale for a wanted one: same language and country, else same language,
    // else the fallback.
    static QLocale resolve(const QLocale& wanted);
    static QString localeName(const QLocale& locale);  // "ja_JP"

    // Starts from `forced` when given (an administrator's lock), else from the saved choice
    // when there is one, else from `systemLocale`.
    void init(const QLocale& systemLocale = QLocale::system(),
              const std::optional<QLocale>& forced = std::nullopt);
    QLocale locale() const { return _locale; }
    // Makes `locale` current, saves it unless told not to (a language the administrator
    // chose is not the user's choice) and tells every view; nothing happens when it already is.
    void setLocale(const QLocale& locale, bool save = true);

    // The text for `key` in the current language, or the key itself when it has none.
    QString translate(const QString& key, const QStringList& args = {}) const;
    // The catalogue a translation file holds; anything but a JSON object gives an empty one.
    static QJsonObject parseCatalog(const QByteArray& file);
    static QString lookup(const QJsonObject& catalog, const QString& key, bool* found = nullptr);
    // `overlay`'s texts over `base`'s, nested objects merged key by key; an entry of another
    // kind than the one it would replace is left out.
    static QJsonObject merged(QJsonObject base, const QJsonObject& overlay);

    // Where an installation keeps the catalogues: <prefix>/share/varo-printer/lang.
    static QString installedCatalogDir();
    // Reads the catalogues from `dir` from now on (tests; an empty one reads the built-in only).
    void setCatalogDir(const QString& dir);
    static QString fill(QString text, const QStringList& args);

    static Localization* instance();
    static void setInstance(Localization* localization);

Q_SIGNALS:
    void localeChanged();

private:
    void loadCatalog();
    SettingsStore* _settings;
    QLocale _locale;
    QString _catalogDir;
    QJsonObject _catalog;
};

// Shorthand the views use: translate with the process's localization facility.
QString translate(const QString& key, const QStringList& args = {});
