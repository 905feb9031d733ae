#pragma once
// The bar across the top of the login and home screens: the title, the printing animation
// while a report prints, and on the right the language switch (login) or the home buttons.

#include <QWidget>

class LanguageWidget;
class PrintingAnimation;
class QLabel;
class QPushButton;
namespace state {
class Scope;
}

class PrintAppBar : public QWidget {
    Q_OBJECT
public:
    PrintAppBar(state::Scope& scope, bool showActions, QWidget* parent = nullptr);

    static constexpr int kHeight = 80;

    bool showActions() const { return _showActions; }
    // The home screen's pause button: the feature gives it its menu and its text.
    QPushButton* pauseButton() const { return _pauseButton; }

Q_SIGNALS:
    // The screen that owns the bar acts on these; the bar itself knows no feature.
    void languageChosen(int index);
    void logsRequested();
    void settingsRequested();
    void logOutConfirmed();

private:
    void _retranslate();
    void _showAnimation();
    void _showLoggerButton();
    void _showPrinting();

    void _onLoggerPressed();
    void _onSettingsPressed();
    void showDialogFunction();

    state::Scope& _scope;
    const bool _showActions;
    QLabel* _title;
    PrintingAnimation* _animation;
    LanguageWidget* _language = nullptr;
    QPushButton* _pauseButton = nullptr;
    QPushButton* _loggerButton = nullptr;
    QPushButton* _settingsButton = nullptr;
    QPushButton* _logOutButton = nullptr;
};
