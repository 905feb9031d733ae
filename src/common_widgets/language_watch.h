#pragma once
// Views translate their texts when they are built; this runs `retranslate` again whenever the
// language flags or the locale change, for as long as `view` lives.

#include <functional>

class QWidget;
namespace state {
class Scope;
}

void watchLanguage(state::Scope& scope, QWidget* view, std::function<void()> retranslate);
