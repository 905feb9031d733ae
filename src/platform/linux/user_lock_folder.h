#pragma once
// The Linux rule of the one-agent lock's folder, for a user named by id: the session manager's
// runtime folder of that user (/run/user/<uid>) when it is there and private, else a folder of
// the user's own in /tmp.

#include <sys/types.h>
#include <QString>

// The folder the rule names for `uid`, without making anything.
QString userLockFolderOf(uid_t uid);
