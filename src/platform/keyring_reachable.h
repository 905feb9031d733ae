#pragma once
// Whether the system's credential store can be asked now without the keyring library blocking
// the event loop. Each system answers its own way (platform/<system>/).

// Throws Failure saying why the store cannot be reached.
void requireKeyringReachable();
