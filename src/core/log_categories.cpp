/*
 * Defines the categories behind the header's declarations; the QtInfoMsg threshold lets info and
 * above through and keeps debug output off by default.
 */
#include "core/log_categories.h"

Q_LOGGING_CATEGORY(lcAgent, "varo", QtInfoMsg)
Q_LOGGING_CATEGORY(lcFetch, "varo.fetch", QtInfoMsg)
Q_LOGGING_CATEGORY(lcPrint, "varo.print", QtInfoMsg)
Q_LOGGING_CATEGORY(lcAuth, "varo.auth", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSettings, "varo.settings", QtInfoMsg)
Q_LOGGING_CATEGORY(lcLog, "varo.log", QtInfoMsg)
Q_LOGGING_CATEGORY(lcSentry, "varo.sentry", QtInfoMsg)
Q_LOGGING_CATEGORY(lcUi, "varo.ui", QtInfoMsg)
