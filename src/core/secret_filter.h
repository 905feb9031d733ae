#pragma once
// What of an address may be kept where others read it (the log, error reports, console lines):
// the same rule everywhere, so that a report address signed for a storage host shows its path
// and its print options but never the signature or token in its query.

#include <QString>
#include <QUrl>

// Without user name, password, fragment or any query value whose name suggests a secret; the
// other query values (the PDF's margins, scale and type) stay, as they say what was asked for.
QString addressWithoutSecrets(const QUrl& address);
// The same for an address as text, as the server wrote it; a text that is no address is given
// back with its secret-named query values blanked all the same.
QString addressWithoutSecrets(const QString& address);
// Every address in a free text (a failure's message, a log line) filtered as above; the rest of
// the text stays as it is.
QString textWithoutSecrets(const QString& text);
