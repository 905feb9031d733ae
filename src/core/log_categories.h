#pragma once
// One logging category per subsystem, so a field engineer can keep or silence the console lines
// of one part with QT_LOGGING_RULES ("varo.print.info=false"). All are on by default.

#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcAgent)     // varo: start-up and what belongs nowhere else
Q_DECLARE_LOGGING_CATEGORY(lcFetch)     // varo.fetch: the report list and the check cycle
Q_DECLARE_LOGGING_CATEGORY(lcPrint)     // varo.print: PDF downloads and print jobs
Q_DECLARE_LOGGING_CATEGORY(lcAuth)      // varo.auth: login, logout, the token
Q_DECLARE_LOGGING_CATEGORY(lcSettings)  // varo.settings: the settings store and translations
Q_DECLARE_LOGGING_CATEGORY(lcLog)       // varo.log: the log store
Q_DECLARE_LOGGING_CATEGORY(lcSentry)    // varo.sentry: error reports
Q_DECLARE_LOGGING_CATEGORY(lcUi)        // varo.ui: screens
