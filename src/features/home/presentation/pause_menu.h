#pragma once
// The choices that pause automatic printing, or resume it while paused: the same in the home
// screen's bar and in the tray's menu.

class QMenu;
namespace state {
class Scope;
}

// Empties `menu` and fills it for the pause as it stands now.
void fillPauseMenu(QMenu* menu, state::Scope& scope);
