#pragma once
// Text from outside (the server's car numbers and driver names, log messages that quote them)
// where Qt would read markup into it: a tooltip shows anything that looks like HTML as rich
// text, and a menu takes "&" for a mnemonic. These keep it plain.

#include <QString>

class QAbstractItemView;
class QHelpEvent;
class QModelIndex;
class QStyleOptionViewItem;

// The tooltip Qt shows as exactly `text`.
QString plainToolTip(const QString& text);
// The menu entry Qt shows as exactly `text`.
QString plainMenuText(const QString& text);
// What an item delegate's helpEvent does for a tooltip, with the cell's tooltip kept plain.
// False for any other event, which the delegate then hands to its base.
bool showPlainToolTip(QHelpEvent* event, QAbstractItemView* view,
                      const QStyleOptionViewItem& option, const QModelIndex& index);
