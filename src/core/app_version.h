#pragma once
// The version the user sees: the package version and its build number.

#include <QString>

#include <QCoroTask>

inline QCoro::Task<QString> appVersion() { co_return QStringLiteral(VARO_VERSION "." VARO_BUILD_NUMBER); }
