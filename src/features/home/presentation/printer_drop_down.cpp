/*
 * Shows the system's printers as a drop-down list, with a busy sign or an error text in its place
 * while there is no list. A change of the printer list rebuilds the content through _build(), a
 * change of choice runs _showChoice(), and a change of health runs only _markStates(). They run in
 * that order within a rebuild, since the marks need the final set of entries. A user's pick goes
 * out through the callback, and the provider remains the source of what is shown as chosen.
 */
#include "features/home/presentation/printer_drop_down.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "common_widgets/app_theme.h"
#include "common_widgets/pulsing_indicator.h"
#include "features/home/application/printer_health_check.h"
#include "features/home/data/printers_provider.h"
#include "features/home/home_page_providers.h"
#include "features/home/presentation/form_text_field.h"
#include "features/home/printer_health_provider.h"
#include "platform/app_services.h"
#include "platform/localization.h"

namespace {
constexpr int kFieldHeight = 36;
// Qt::UserRole itself holds the printer's id, as it is the default role of addItem(), itemData()
// and findData(), so the two extra roles start one above it.
constexpr int kUnavailableRole = Qt::UserRole + 1;
constexpr int kListedHealthRole = Qt::UserRole + 2;
}  // namespace

PrinterDropDown::PrinterDropDown(state::Scope& scope, std::function<void(const QString&)> onChosen,
                                 QWidget* parent)
    : QWidget(parent), _scope(scope), _onChosen(std::move(onChosen)) {
    setFixedWidth(FormTextField::kWidth);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    auto* heading = new QHBoxLayout;
    heading->setContentsMargins(0, 0, 0, 0);
    _label = new QLabel(this);
    _label->setObjectName(QStringLiteral("printerLabel"));
    _label->setFont(theme::font(13));
    heading->addWidget(_label, 1);
    _refreshButton = new QToolButton(this);
    _refreshButton->setObjectName(QStringLiteral("printerRefresh"));
    _refreshButton->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
    _refreshButton->setAutoRaise(true);
    connect(_refreshButton, &QToolButton::clicked, this, [this] { _refresh(); });
    heading->addWidget(_refreshButton);
    column->addLayout(heading);
    _slot = new QVBoxLayout;
    _slot->setContentsMargins(0, 0, 0, 0);
    column->addLayout(_slot);
    _note = policyNoteLabel(QStringLiteral("printerNote"), this);
    column->addWidget(_note);
    column->addStretch();

    scope.listen(printersProvider, this, [this] { _build(); });
    scope.listen(selectedPrinterUrlProvider, this, [this] { _showChoice(); });
    scope.listen(printerHealthProvider, this, [this] { _markStates(); });
    _label->setText(translate(QStringLiteral("general.printer")));
    _refreshButton->setToolTip(translate(QStringLiteral("general.refresh_printers")));
    _refreshButton->setAccessibleName(_refreshButton->toolTip());
    _build();
    // The chosen printer's mark is its own answer, asked now rather than at the next cycle.
    scope.read(printerHealthCheckProvider)->refreshLater();
}

void PrinterDropDown::_refresh() {
    // Only the change of the number matters: going from 4 to 5 gives the provider a new value,
    // which tells those who depend on it.
    _scope.set(printerListRefreshProvider, _scope.read(printerListRefreshProvider) + 1);
    _scope.read(printerHealthCheckProvider)->refreshLater();
}

void PrinterDropDown::retranslate() {
    _label->setText(translate(QStringLiteral("general.printer")));
    _refreshButton->setToolTip(translate(QStringLiteral("general.refresh_printers")));
    _refreshButton->setAccessibleName(_refreshButton->toolTip());
    // The unavailable mark is the only translated text of the list.
    _showChoice();
    // The key is kept rather than the finished text, so that the note can be translated again
    // after a language change.
    _note->setText(_noteKey.isEmpty() ? QString() : translate(_noteKey));
}

void PrinterDropDown::setPolicyNote(const QString& noteKey, bool locked) {
    _noteKey = noteKey;
    // Remembered as well as applied, because _build() may replace the list later and must give the
    // new one the same lock.
    _locked = locked;
    if (_content) _content->setEnabled(!locked);
    _note->setText(noteKey.isEmpty() ? QString() : translate(noteKey));
    _note->setVisible(!noteKey.isEmpty());
}

void PrinterDropDown::_build() {
    // The old content may be the list whose choice is being handled right now.
    if (_content) {
        // Unnamed at once, so that nobody looking for the list finds the one on its way out.
        _content->setObjectName(QString());
        _content->hide();
        // Deleted only when control is back in the event loop, since a signal of this very widget
        // may still be on the call stack.
        _content->deleteLater();
        _content = nullptr;
    }
    const auto printers = _scope.read(printersProvider);
    if (printers.isLoading()) {
        auto* busy = new PulsingIndicator(_scope.services().time, theme::primary(), 28, this);
        busy->setObjectName(QStringLiteral("printerLoading"));
        _content = busy;
        _slot->addWidget(busy, 0, Qt::AlignLeft | Qt::AlignVCenter);
    } else if (printers.hasError()) {
        auto* error = new QLabel(QStringLiteral("Error: ") + printers.error(), this);
        error->setObjectName(QStringLiteral("printerError"));
        error->setWordWrap(true);
        error->setFont(theme::font(12));
        error->setStyleSheet(QStringLiteral("color: %1;").arg(theme::css(theme::danger())));
        _content = error;
        _slot->addWidget(error);
    } else {
        auto* list = new QComboBox(this);
        list->setObjectName(QStringLiteral("printerDropDown"));
        list->setFixedHeight(kFieldHeight);
        list->setFont(theme::font(14));
        for (const PrinterInfo& printer : printers.value()) {
            // Text and data both start as the id. The text later gains a mark, so lookups and
            // comparisons use the data.
            list->addItem(printer.id, printer.id);
            list->setItemData(list->count() - 1, QVariant::fromValue(printer.health),
                              kListedHealthRole);
        }
        // Unlike currentIndexChanged, activated comes only from the user, so the setCurrentIndex()
        // in _showChoice() does not report a choice back. Picking the printer that is already
        // chosen is ignored.
        connect(list, &QComboBox::activated, this, [this, list](int index) {
            const QString chosen = list->itemData(index).toString();
            if (chosen != _scope.read(selectedPrinterUrlProvider) && _onChosen) _onChosen(chosen);
        });
        list->setEnabled(!_locked);
        _content = list;
        _slot->addWidget(list);
        _showChoice();
    }
}

// Makes the list agree with the chosen printer. Entries added for an earlier missing printer are
// removed first, from the last row upwards, so that a removal does not shift rows still to be
// visited.
void PrinterDropDown::_showChoice() {
    auto* list = qobject_cast<QComboBox*>(_content);
    if (!list) return;
    const QString chosen = _scope.read(selectedPrinterUrlProvider);
    // A printer taken off the system stays chosen until the user picks another, so it is
    // listed too, marked, rather than showing a different printer as chosen.
    for (int i = list->count() - 1; i >= 0; --i)
        if (list->itemData(i, kUnavailableRole).toBool()) list->removeItem(i);
    // An empty choice gives -1, which leaves nothing selected. With A and B listed and C chosen,
    // findData() also gives -1, so C is inserted as row 0 and selected there.
    int index = chosen.isEmpty() ? -1 : list->findData(chosen);
    if (!chosen.isEmpty() && index < 0) {
        list->insertItem(0, chosen + translate(QStringLiteral("general.printer_unavailable")),
                         chosen);
        list->setItemData(0, true, kUnavailableRole);
        list->setItemData(0, theme::danger(), Qt::ForegroundRole);
        index = 0;
    }
    list->setCurrentIndex(index);
    _markStates();
}

// Rewrites the text and colour of the listed printers from their health. It can run any number of
// times, because the text is built from the stored id and not from the text shown before.
void PrinterDropDown::_markStates() {
    auto* list = qobject_cast<QComboBox*>(_content);
    if (!list) return;
    const PrinterHealth chosen = _scope.read(printerHealthProvider);
    for (int i = 0; i < list->count(); ++i) {
        // The entry of a missing printer keeps its own text and danger colour, which the lines
        // below would overwrite.
        if (list->itemData(i, kUnavailableRole).toBool()) continue;
        const QString id = list->itemData(i).toString();
        // The chosen printer's own answer is newer than the listing's.
        const PrinterHealth health =
            chosen.known() && chosen.printer == id
                ? chosen
                : list->itemData(i, kListedHealthRole).value<PrinterHealth>();
        const QString mark = PrinterHealthCheck::listMark(health);
        list->setItemText(i, id + mark);
        // An invalid QVariant takes the colour away again, so a printer whose mark has gone
        // returns to the list's normal text colour.
        list->setItemData(i, mark.isEmpty() ? QVariant() : QVariant(theme::warning()),
                          Qt::ForegroundRole);
    }
}
