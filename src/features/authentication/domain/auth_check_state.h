#pragma once
// The result of the session check at start.
enum class AuthCheckState { none, logIn, onService };
