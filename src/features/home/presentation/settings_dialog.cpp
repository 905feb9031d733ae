#include "features/home/presentation/settings_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroSignal>

#include "common_widgets/language_watch.h"
#include "core/async.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/presentation/printer_info_form.h"
#include "platform/localization.h"
#include "routing/navigator.h"

SettingsDialog::SettingsDialog(state::Scope& scope, QWidget* parent) : AppDialog(parent) {
    setObjectName(QStringLiteral("settingsDialog"));
    watchLanguage(scope, this,
                  [this] { setWindowTitle(translate(QStringLiteral("general.settings.button"))); });
    setWindowTitle(translate(QStringLiteral("general.settings.button")));
    // Flat, 10 above; a successful save starts the service, and it is the controller's to
    // report when that fails.
    _form = new PrinterInfoForm(
        scope,
        [&scope] {
            async::spawnHeld(
                scope.read(homePageControllerProvider),
                [](HomePageController& controller) { return controller.startService(); },
                "starting the service");
        },
        false, QMargins(0, 10, 0, 0), false);
    setBody(_form);
}

QCoro::Task<void> showSettingsDialog(state::Scope& scope, QWidget* context) {
    QPointer<QWidget> owner(context);
    auto* dialog = new SettingsDialog(scope);
    async::Latch closed;
    QObject::connect(dialog, &QDialog::finished, &closed, &async::Latch::fired);
    QObject::connect(dialog, &QObject::destroyed, &closed, &async::Latch::fired);
    if (!showOverNavigator(dialog)) co_return;
    co_await qCoro(&closed, &async::Latch::fired);
    // Gone with its window: nothing is left to show the toast over.
    if (!owner) co_return;
    // Edits nobody saved must not go on steering the printing and the polling.
    if (scope.read(formModifiedProvider))
        co_await discardFormEdits(owner, &scope, scope.read(homePageControllerProvider));
}
