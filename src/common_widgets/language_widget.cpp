/*
 * Shows two joined buttons whose checked state follows the two flags of languageBoolListProvider.
 * A press goes out as languageChosen with the button's index, and _showSelection then sets both
 * buttons from the flags again, so the flags, not the press, decide what stays checked. A policy
 * that locks the language disables the whole widget.
 */
#include "common_widgets/language_widget.h"

#include <QHBoxLayout>
#include <QPushButton>

#include "common_widgets/app_theme.h"
#include "features/home/home_page_providers.h"
#include "features/home/policy_providers.h"
#include "platform/localization.h"

namespace {

// Rounds only the outer corners, left for the first button and right for the second, so that with
// no spacing in the row the pair looks like one control.
QString buttonStyle(bool first) {
    const QString corners = first ? QStringLiteral(
                                        "border-top-left-radius: 8px; "
                                        "border-bottom-left-radius: 8px;")
                                  : QStringLiteral(
                                        "border-top-right-radius: 8px; "
                                        "border-bottom-right-radius: 8px;");
    return QStringLiteral(
               "QPushButton { background-color: white; color: %1; border: 1px solid #bdbdbd; "
               "%2 padding: 4px 16px; }"
               "QPushButton:hover { background-color: #f5f5f5; }"
               "QPushButton:checked { color: %3; background-color: #e5f4fb; "
               "border-color: %3; }"
               "QPushButton:focus { border: 2px solid %4; }")
        .arg(theme::css(theme::mutedText()), corners, theme::css(theme::primary()),
             theme::css(theme::focusRing()));
}

}  // namespace

const QStringList& languageWidget() {
    static const QStringList labels{translate(QStringLiteral("general.language_japanese")),
                                    translate(QStringLiteral("general.language_english"))};
    return labels;
}

LanguageWidget::LanguageWidget(state::Scope& scope, QWidget* parent)
    : QWidget(parent), _scope(scope) {
    setObjectName(QStringLiteral("languageWidget"));
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addStretch();
    const char* names[] = {"languageJapaneseButton", "languageEnglishButton"};
    // The index i ties together the label, the object name, the slot in _buttons, the flag and the
    // number sent with languageChosen, so their orders must agree.
    for (int i = 0; i < 2; ++i) {
        auto* button = new QPushButton(languageWidget().at(i), this);
        button->setObjectName(QString::fromLatin1(names[i]));
        button->setCheckable(true);
        button->setMinimumSize(100, 35);
        button->setFont(theme::font(15, QFont::Bold));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(buttonStyle(i == 0));
        // Every press flips a checkable button: a click, a key, and the accessible press or
        // toggle a screen reader makes, which sends no click. The flags then say what shows.
        connect(button, &QPushButton::toggled, this, [this, i] {
            // setChecked in _showSelection also fires toggled; without this return, showing the
            // flags would count as a choice.
            if (_showing) return;
            Q_EMIT languageChosen(i);
            // Pressing the checked Japanese button unchecks it. If the flags remain true, false
            // after the signal, this checks it again.
            _showSelection();
        });
        _buttons[i] = button;
        row->addWidget(button);
    }
    row->addStretch();
    scope.listen(languageBoolListProvider, this, [this] { _showSelection(); });
    // The administrator's language is no choice of the user's.
    const auto showLock = [this] {
        setEnabled(!_scope.read(policyProvider).locks(PolicyKey::language));
    };
    scope.listen(policyProvider, this, showLock);
    showLock();
    _showSelection();
}

void LanguageWidget::_showSelection() {
    const QList<bool> flags = _scope.read(languageBoolListProvider);
    _showing = true;
    // A list with fewer than two flags leaves the remaining buttons unchecked instead of reading
    // past its end.
    for (int i = 0; i < 2; ++i) _buttons[i]->setChecked(flags.value(i, false));
    _showing = false;
}
