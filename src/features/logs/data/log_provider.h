#pragma once
// The one log store of the program, made at first use.

#include <memory>

#include "platform/log_store.h"
#include "state/scope.h"

extern const state::StateProvider<std::shared_ptr<LogStore>> logProvider;
