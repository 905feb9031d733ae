#pragma once
// What the home feature does when the shared bar or a language switch is pressed: the widgets
// only signal, the screens connect them here.

namespace state {
class Scope;
}
class PrintAppBar;

// The home screen's bar: the log viewer, the settings dialog and the confirmed logout.
void connectHomeBar(PrintAppBar* bar, state::Scope& scope);
