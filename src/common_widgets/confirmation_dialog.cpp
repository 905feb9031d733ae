/*
 * Assembles a message dialog from the shared frame, with the message as its title and one confirm
 * button, and hands it to the navigator. Without a navigator the dialog is deleted and `onConfirm`
 * never runs.
 */
#include "common_widgets/confirmation_dialog.h"

#include <QLabel>
#include <QPushButton>

#include "common_widgets/app_dialog.h"
#include "common_widgets/custom_buttons.h"

void showConfirmationDialog(std::function<void()> onConfirm, const QString& message) {
    auto* dialog = new AppDialog;
    dialog->setObjectName(QStringLiteral("confirmationDialog"));
    dialog->setMinimumWidth(320);
    dialog->setTitle(message);
    auto* body = new QLabel(QString(), dialog);
    body->setObjectName(QStringLiteral("confirmationBody"));
    dialog->setBody(body);
    dialog->addButton(CustomButtons::confirm(std::move(onConfirm), std::nullopt, dialog));
    showOverNavigator(dialog);
}
