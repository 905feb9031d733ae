/*
 * Checks the connection and, when it is down, keeps the calling coroutine suspended until the user
 * has dismissed a message about it. The answer is the one from the check: closing the dialog does
 * not test again, so a caller wanting a retry must call once more.
 */
#include "common_widgets/no_internet_dialog.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include "core/async.h"
#include "platform/localization.h"
#include "routing/navigator.h"
#include "server/connectivity_checks.h"

namespace {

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
    // Enter presses this button. Escape closes the dialog as well, through reject, and both ways
    // emit finished.
    close->setDefault(true);
    QObject::connect(close, &QPushButton::clicked, dialog, &QDialog::accept);
    buttons->addWidget(close);
    layout->addLayout(buttons);
    return dialog;
}

}  // namespace

QCoro::Task<bool> checkInternetWithDialog(Reachability& reachability) {
    const bool online = co_await checkInternet(reachability);
    if (online) co_return true;
    Navigator* navigator = globalContext();
    // Tested before the dialog is built, so there is nothing to delete when it cannot be shown.
    if (!navigator) co_return false;

    QDialog* dialog = noInternetDialog();
    // Woken by destroyed too, in case the window goes away with the dialog still open.
    async::Latch closed;
    // Connected before the dialog is shown. The latch lives in the coroutine's frame, so it
    // survives the suspension below.
    QObject::connect(dialog, &QDialog::finished, &closed, &async::Latch::fired);
    QObject::connect(dialog, &QObject::destroyed, &closed, &async::Latch::fired);
    navigator->showDialog(dialog);
    co_await qCoro(&closed, &async::Latch::fired);
    co_return false;
}
