#pragma once
// The result of the session check at start.
// keyringUnavailable: a session is stored but its token cannot be read from the system keyring.
enum class AuthCheckState { none, logIn, onService, keyringUnavailable };
