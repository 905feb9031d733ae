#pragma once
// The frame of every dialog of the agent: a title, a body and a row of actions at the bottom
// right, on white. Shown through Navigator::showDialog so nothing ever blocks.

#include <QDialog>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

class AppDialog : public QDialog {
    Q_OBJECT
public:
    explicit AppDialog(QWidget* parent = nullptr);

    void setTitle(const QString& title, const QFont& font);
    void setTitle(const QString& title);
    void setBody(QWidget* body);
    void addButton(QWidget* button);

    QLabel* titleLabel() const { return _title; }

private:
    QVBoxLayout* _layout;
    QLabel* _title;
    QWidget* _body = nullptr;
    QHBoxLayout* _actions;
};

// Opens `dialog` over the application's window through the navigator context; gives false
// and deletes it when there is no navigator yet.
bool showOverNavigator(QDialog* dialog);
