#pragma once
// The one-button message dialog. It has no close logic of its own: `onConfirm` closes it.

#include <QString>
#include <functional>

// Returns at once; the dialog stays until `onConfirm` (or the user dismissing it) closes it.
void showConfirmationDialog(std::function<void()> onConfirm, const QString& message);
