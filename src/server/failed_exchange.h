#pragma once
// What an error report may say about a request that failed: its method, the address without
// secrets, the status, the start of the answer and the time it took.

#include <QByteArray>
#include <QString>
#include <QUrl>

#include "core/failure.h"
#include "core/secret_filter.h"

constexpr qsizetype kBodyExcerptBytes = 1024;

// The first kBodyExcerptBytes of `body`, with the values of secret-named JSON fields and bearer
// tokens blanked out, cut where a UTF-8 character starts.
QByteArray bodyExcerpt(const QByteArray& body);
FailedExchange failedExchange(QByteArray method, const QUrl& address, int status,
                              const QByteArray& body, qint64 elapsedMs, bool sessionOrigin = true);
