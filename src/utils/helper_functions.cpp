#include "utils/helper_functions.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "platform/config.h"
#include "platform/localization.h"
#include "platform/reachability.h"
#include "routing/navigator.h"
#include "utils/async.h"

namespace {

// Resolves `host` and tells whether the first answer is a usable address; a name that cannot be
// resolved is the SocketFailure the callers turn into "no network".
QCoro::Task<bool> resolves(Reachability& reachability, QString host) {
    const QList<QHostAddress> addresses = co_await reachability.lookupHost(host);
    co_return !addresses.isEmpty() && !addresses.first().toString().isEmpty();
}

QString configuredHost(const QString& key, const char* fallback) {
    return Config::value(key, QString::fromUtf8(fallback));
}

// A plain stand-in until the styled dialogs exist; the object names are what tests click.
QDialog* noInternetDialog() {
    auto* dialog = new QDialog;
    dialog->setObjectName(QStringLiteral("noInternetDialog"));
    const QString title = translate(QStringLiteral("error.no_internet"));
    dialog->setWindowTitle(title);

    auto* layout = new QVBoxLayout(dialog);
    auto* heading = new QLabel(title, dialog);
    heading->setObjectName(QStringLiteral("noInternetTitle"));
    QFont bold = heading->font();
    bold.setBold(true);
    heading->setFont(bold);
    layout->addWidget(heading);

    auto* body = new QLabel(translate(QStringLiteral("error.no_internet_try_again")), dialog);
    body->setObjectName(QStringLiteral("noInternetBody"));
    body->setWordWrap(true);
    layout->addWidget(body);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    auto* close = new QPushButton(translate(QStringLiteral("general.close")), dialog);
    close->setObjectName(QStringLiteral("noInternetCloseButton"));
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    return dialog;
}

}  // namespace

QCoro::Task<bool> hasNetwork(Reachability& reachability) {
    const QString host = configuredHost(QStringLiteral("SERVICE_HOST"), kDefaultServiceHost);
    try {
        co_return co_await resolves(reachability, host);
    } catch (const SocketFailure&) {
        co_return false;
    }
}

QCoro::Task<bool> connectivityIsOnline(Reachability& reachability) {
    const QList<ConnectionKind> kinds = co_await reachability.connectivity();
    if (kinds.contains(ConnectionKind::none)) co_return false;
    // A tunnel alone carries nothing when the link beneath it is down.
    if (kinds.size() == 1 && kinds.first() == ConnectionKind::vpn) co_return false;
    co_return true;
}

QCoro::Task<bool> checkInternet(Reachability& reachability) {
    const QString host = configuredHost(QStringLiteral("PUBLIC_HOST"), kDefaultPublicHost);
    bool online = false;
    bool resolved = false;
    try {
        // The resolution is asked even when the connection kinds already say offline.
        online = co_await connectivityIsOnline(reachability);
        resolved = co_await resolves(reachability, host);
    } catch (const SocketFailure&) {
        co_return false;
    }
    co_return resolved&& online;
}

QCoro::Task<bool> checkInternetWithDialog(Reachability& reachability) {
    const bool online = co_await checkInternet(reachability);
    if (online) co_return true;
    Navigator* navigator = globalContext();
    if (!navigator) co_return false;

    QDialog* dialog = noInternetDialog();
    // Woken by destroyed too, in case the window goes away with the dialog still open.
    async::Latch closed;
    QObject::connect(dialog, &QDialog::finished, &closed, &async::Latch::fired);
    QObject::connect(dialog, &QObject::destroyed, &closed, &async::Latch::fired);
    navigator->showDialog(dialog);
    co_await qCoro(&closed, &async::Latch::fired);
    co_return false;
}

QCoro::Task<QString> appVersion() {
    co_return QStringLiteral(VARO_VERSION "." VARO_BUILD_NUMBER);
}
