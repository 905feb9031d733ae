#pragma once
// The home screen behind "/home": the bar, then either the first-time printer setup or the table
// of received reports, and the status line at the bottom. Its state object runs the poll.

#include <QPointer>
#include <QWidget>
#include <optional>

class HomePageState;
class PrinterInfoForm;
class QSpacerItem;
class QLabel;
class QStackedLayout;
class QVBoxLayout;
class ReportTable;
namespace state {
class Scope;
}

class HomePage : public QWidget {
    Q_OBJECT
public:
    explicit HomePage(state::Scope& scope, QWidget* parent = nullptr);
    ~HomePage() override;

    HomePageState* state() const { return _state; }

protected:
    // A tap that no control takes ends the editing of whichever field has the keyboard.
    void mousePressEvent(QMouseEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void build();
    QWidget* homePageBody(bool serviceStarted);
    QWidget* reportTable();
    QWidget* setupForm();
    // Tightens the setup face's gaps when the window is too short for them, so that the form
    // does not have to scroll at the smallest window.
    void _fitSetupFace();

    state::Scope& _scope;
    HomePageState* _state;
    QVBoxLayout* _bodySlot;
    QPointer<QWidget> _body;
    std::optional<bool> _bodyFace;
    QPointer<QLabel> _prompt;
    QPointer<PrinterInfoForm> _setupForm;
    QSpacerItem* _promptGap = nullptr;
};
