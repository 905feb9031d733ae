#include "features/home/presentation/settings_dialog.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <QCoroSignal>

#include "common_widgets/language_watch.h"
#include "core/async.h"
#include "features/home/application/desktop_notices.h"
#include "features/home/application/session_autostart.h"
#include "features/home/data/home_page_repository.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "features/home/presentation/form_text_field.h"
#include "features/home/presentation/home_page_controller.h"
#include "features/home/presentation/printer_info_form.h"
#include "platform/localization.h"
#include "routing/navigator.h"
#include "state/navigator_key.h"

namespace {
// The window height below which the dialog's form takes its narrower gaps.
constexpr int kRoomyHeight = 680;
}  // namespace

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

    // The desktop switches take effect at once: they steer no printing, so nothing waits for
    // the form's save.
    const std::shared_ptr<DesktopNotices> notices = scope.read(desktopNoticesProvider);
    const std::shared_ptr<SessionAutostart> autostart = scope.read(sessionAutostartProvider);
    auto* notifications = new QCheckBox(_form);
    notifications->setObjectName(QStringLiteral("notificationsSwitch"));
    notifications->setChecked(notices->enabled());
    connect(notifications, &QCheckBox::toggled, this,
            [notices](bool on) { notices->setEnabled(on); });
    auto* startWithSession = new QCheckBox(_form);
    startWithSession->setObjectName(QStringLiteral("autostartSwitch"));
    startWithSession->setChecked(autostart->isOn());
    connect(startWithSession, &QCheckBox::toggled, this,
            [autostart, startWithSession](bool on) {
                // Refused by the system: the switch shows what is really in force.
                if (!autostart->setOn(on)) {
                    const QSignalBlocker still(startWithSession);
                    startWithSession->setChecked(autostart->isOn());
                }
            });
    connect(autostart.get(), &SessionAutostart::changed, startWithSession, [startWithSession](bool on) {
        const QSignalBlocker still(startWithSession);
        startWithSession->setChecked(on);
    });
    // A switch the administrator holds shows what is in force, takes no press, and says why.
    QLabel* notificationsNote = policyNoteLabel(QStringLiteral("notificationsNote"), _form);
    QLabel* autostartNote = policyNoteLabel(QStringLiteral("autostartNote"), _form);
    const auto retranslate = [&scope, notifications, startWithSession, notificationsNote,
                              autostartNote, notices, autostart] {
        notifications->setText(translate(QStringLiteral("general.desktop.notifications_switch")));
        startWithSession->setText(translate(QStringLiteral("general.desktop.autostart_switch")));
        const std::shared_ptr<HomePageRepository> repository =
            scope.read(homePageRepositoryProvider);
        const auto show = [](QCheckBox* box, QLabel* note, PolicyOrigin origin, bool on) {
            const QSignalBlocker still(box);
            box->setChecked(on);
            box->setEnabled(origin != PolicyOrigin::locked);
            const QString key =
                origin == PolicyOrigin::locked      ? QStringLiteral("general.policy.locked")
                : origin == PolicyOrigin::byDefault ? QStringLiteral("general.policy.default")
                                                    : QString();
            note->setText(key.isEmpty() ? QString() : translate(key));
            note->setVisible(!key.isEmpty());
        };
        show(notifications, notificationsNote,
             repository->originOf(PolicyKey::desktopNotifications), notices->enabled());
        show(startWithSession, autostartNote, repository->originOf(PolicyKey::startWithSession),
             autostart->isOn());
    };
    retranslate();
    watchLanguage(scope, notifications, retranslate);
    scope.listen(policyProvider, notifications, retranslate);
    // A choice made here may be the default again, or the user's own.
    connect(notifications, &QCheckBox::toggled, notificationsNote, retranslate);
    connect(autostart.get(), &SessionAutostart::changed, autostartNote, retranslate);

    const auto withNote = [](QCheckBox* box, QLabel* note) {
        auto* column = new QVBoxLayout();
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(2);
        column->addWidget(box);
        column->addWidget(note);
        return column;
    };
    auto* switches = new QHBoxLayout();
    switches->setContentsMargins(0, 0, 0, 0);
    switches->addStretch(1);
    switches->addLayout(withNote(notifications, notificationsNote));
    switches->addSpacing(24);
    switches->addLayout(withNote(startWithSession, autostartNote));
    switches->addStretch(1);
    _form->addRowBelowLanguage(switches);
    // Over a short window the form takes its narrower gaps, so that the whole dialog, switches
    // and all, fits inside it.
    if (auto* over = qobject_cast<QWidget*>(NavigationService::navigatorKey().currentState()))
        _form->setCompact(over->window()->height() < kRoomyHeight);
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
