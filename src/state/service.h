#pragma once
// Base of the feature services: their only field is their reference to the application state.

#include "state/scope.h"

class Service {
public:
    explicit Service(state::Ref scopeRef) : _ref(std::move(scopeRef)) {}
    virtual ~Service() = default;

protected:
    state::Ref _ref;
};
