#pragma once
// Where the one-agent lock of a user lives: found from who the user is, never from the session's
// environment, so that a start from a terminal and one from the session's autostart meet the
// same lock even when their XDG_RUNTIME_DIR differ. Each system answers its own way
// (platform/<system>/).

#include <QString>

// The folder, made private to the user when it is made here. Empty when no such folder can be
// had safely; the caller then falls back to the session's runtime folder.
QString userLockFolder();

// The name a later start asks the running agent by: a socket in the lock's folder on Linux, a
// pipe of the user's session on Windows.
QString instanceServerName(const QString& lockFolder);
