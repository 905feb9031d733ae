/*
 * Lets the user choose one day or a range of days and saves the print history of those days as a
 * CSV file. The constructor builds the controls and ties the two dates together; the export button
 * leads to _chooseFile, whose file dialog passes the picked path through saveLater to saveTo.
 * saveTo reads the rows with audit_export::read, writes the file and shows the outcome under the
 * dates. The read can suspend, so the dialog may be gone before a save ends, and guarded pointers
 * watch for that.
 */
#include "features/logs/presentation/audit_export_dialog.h"

#include <QButtonGroup>
#include <QDateEdit>
#include <QDir>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QSaveFile>
#include <QStandardPaths>
#include <QVBoxLayout>

#include "common_widgets/custom_buttons.h"
#include "common_widgets/language_watch.h"
#include "core/async.h"
#include "core/time_source.h"
#include "features/logs/data/audit_export.h"
#include "platform/app_services.h"
#include "platform/ledger_store.h"
#include "platform/localization.h"
#include "state/scope.h"

namespace {

// Inside the dialog's methods a plain `tr` would find QObject's own member, not this helper.
QString tr_(const char* key, const QStringList& args = {}) {
    return translate(QString::fromLatin1(key), args);
}

// Holds the dialog by QPointer and the path by value, so both live in the coroutine's own frame; a
// dialog already gone makes this do nothing.
QCoro::Task<void> saveLater(QPointer<AuditExportDialog> dialog, QString path) {
    if (dialog) co_await dialog->saveTo(std::move(path));
}

}  // namespace

AuditExportDialog::AuditExportDialog(state::Scope& scope, QWidget* parent)
    : AppDialog(parent), _scope(scope) {
    setObjectName(QStringLiteral("auditExportDialog"));
    const QDate today = scope.services().time->now().date();

    auto* body = new QWidget(this);
    auto* layout = new QVBoxLayout(body);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);

    _oneDay = new QRadioButton(body);
    _oneDay->setObjectName(QStringLiteral("auditOneDay"));
    _range = new QRadioButton(body);
    _range->setObjectName(QStringLiteral("auditRange"));
    auto* choice = new QButtonGroup(body);
    choice->addButton(_oneDay);
    choice->addButton(_range);
    // Checked before `toggled` is connected below, so showKind does not run while the buttons it
    // retitles are still missing.
    _oneDay->setChecked(true);
    auto* kinds = new QHBoxLayout;
    kinds->addWidget(_oneDay);
    kinds->addWidget(_range);
    kinds->addStretch(1);
    layout->addLayout(kinds);

    // The ledger keeps a month: earlier days have nothing to give.
    const auto dateEdit = [&](const QString& name) {
        auto* edit = new QDateEdit(today, body);
        edit->setObjectName(name);
        edit->setCalendarPopup(true);
        edit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        edit->setDateRange(today.addDays(-LedgerStore::kRetentionDays), today);
        // Room for the date and the calendar button at the theme's font.
        edit->setMinimumSize(180, 36);
        return edit;
    };
    _from = dateEdit(QStringLiteral("auditFrom"));
    _to = dateEdit(QStringLiteral("auditTo"));
    _fromLabel = new QLabel(body);
    _toLabel = new QLabel(body);
    _fromLabel->setBuddy(_from);
    _toLabel->setBuddy(_to);
    auto* dates = new QGridLayout;
    dates->addWidget(_fromLabel, 0, 0);
    dates->addWidget(_from, 0, 1);
    dates->addWidget(_toLabel, 1, 0);
    dates->addWidget(_to, 1, 1);
    dates->setColumnStretch(2, 1);
    layout->addLayout(dates);

    _status = new QLabel(body);
    _status->setObjectName(QStringLiteral("auditStatus"));
    _status->setTextFormat(Qt::PlainText);
    _status->setWordWrap(true);
    _status->setMinimumWidth(360);
    _status->hide();
    layout->addWidget(_status);
    setBody(body);

    // A range never runs backwards: each end follows the other.
    connect(_from, &QDateEdit::dateChanged, this, [this](QDate from) {
        // Moving one end may move the other, whose signal then finds the two equal and stops. With
        // the range 5th to 8th, setting the start to the 10th moves the end to the 10th, and the
        // second handler has nothing to do.
        if (_to->date() < from) _to->setDate(from);
    });
    connect(_to, &QDateEdit::dateChanged, this, [this](QDate to) {
        if (_from->date() > to) _from->setDate(to);
    });
    const auto showKind = [this] {
        _to->setVisible(_range->isChecked());
        _toLabel->setVisible(_range->isChecked());
        _retranslate();
    };
    // The two buttons exclude each other, so `_range` toggles on a change in either direction and
    // one connection is enough.
    connect(_range, &QRadioButton::toggled, this, showKind);

    _close = new QPushButton(this);
    _close->setObjectName(QStringLiteral("auditClose"));
    outLineButtonStyle().applyTo(_close);
    connect(_close, &QPushButton::clicked, this, &QDialog::reject);
    addButton(_close);
    // Made without a text; _retranslate gives it one through the showKind call below.
    _export = CustomButtons::confirm([this] { _chooseFile(); }, QString(), this);
    _export->setObjectName(QStringLiteral("auditExport"));
    addButton(_export);

    // Must come after both buttons are made, since _retranslate sets their texts; it also hides
    // the end date for the single day chosen at the start.
    showKind();
    watchLanguage(scope, this, [this] { _retranslate(); });
}

QDate AuditExportDialog::firstDay() const {
    return _from->date();
}

QDate AuditExportDialog::lastDay() const {
    // The hidden end date may still hold another day, so a single day takes the start date for
    // both ends.
    return _range->isChecked() ? _to->date() : _from->date();
}

void AuditExportDialog::_retranslate() {
    setTitle(tr_("audit.title"));
    _oneDay->setText(tr_("audit.one_day"));
    _range->setText(tr_("audit.range"));
    // The first label depends on the choice as well as on the language, which is why showKind
    // calls this too.
    _fromLabel->setText(_range->isChecked() ? tr_("audit.from") : tr_("audit.day"));
    _toLabel->setText(tr_("audit.to"));
    _close->setText(tr_("general.close"));
    _export->setText(tr_("audit.export"));
}

void AuditExportDialog::_chooseFile() {
    // The pointer clears itself when the file dialog is deleted on closing, so a second press is
    // ignored only while one is open.
    if (_fileDialog) return;
    const QString day = firstDay().toString(QStringLiteral("yyyy-MM-dd"));
    // The 15th of March alone suggests print-history-2024-03-15.csv; the 1st to the 15th suggests
    // print-history-2024-03-01_2024-03-15.csv.
    const QString name = firstDay() == lastDay()
                             ? QStringLiteral("print-history-%1.csv").arg(day)
                             : QStringLiteral("print-history-%1_%2.csv")
                                   .arg(day, lastDay().toString(QStringLiteral("yyyy-MM-dd")));
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // Opened, not exec'd: nothing of the agent waits on a nested event loop.
    _fileDialog = new QFileDialog(this, tr_("audit.title"), QDir(folder).filePath(name),
                                  tr_("audit.file_filter"));
    _fileDialog->setObjectName(QStringLiteral("auditFileDialog"));
    _fileDialog->setAcceptMode(QFileDialog::AcceptSave);
    _fileDialog->setFileMode(QFileDialog::AnyFile);
    _fileDialog->setDefaultSuffix(QStringLiteral("csv"));
    _fileDialog->setAttribute(Qt::WA_DeleteOnClose);
    connect(_fileDialog, &QFileDialog::fileSelected, this, [this](const QString& path) {
        async::spawn(saveLater(this, path), "saving the print history");
    });
    _fileDialog->open();
}

QCoro::Task<bool> AuditExportDialog::saveTo(QString path) {
    const QPointer<AuditExportDialog> self(this);
    _export->setEnabled(false);
    // The days are taken before the read suspends, so changing the dates meanwhile does not alter
    // this export. The button stays disabled until the read is back, and no member may be touched
    // before `self` is checked.
    const QByteArray csv = co_await audit_export::read(_scope, firstDay(), lastDay());
    if (!self) co_return false;
    _export->setEnabled(true);
    QSaveFile file(path);
    // QSaveFile puts the content in place only at commit, so a failed open or a short write leaves
    // an existing file at `path` as it was.
    const bool written =
        file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size() && file.commit();
    _status->setText(
        written ? tr_("audit.saved", {QDir::toNativeSeparators(path)})
                : tr_("audit.save_failed", {QDir::toNativeSeparators(path), file.errorString()}));
    _status->show();
    Q_EMIT saved(path, written);
    co_return written;
}

void showAuditExportDialog(state::Scope& scope) {
    // The answer is dropped, unlike in showSettingsDialog: nothing has to follow the closing of
    // this dialog.
    showOverNavigator(new AuditExportDialog(scope));
}
