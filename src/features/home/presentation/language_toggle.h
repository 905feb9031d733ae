#pragma once
// What a language switch does when pressed, wherever it stands.

namespace state {
class Scope;
}

// The flags change in place at once; the locale follows without being awaited.
void languageToggle(state::Scope& scope, int index);
