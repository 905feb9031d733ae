// On Windows the user's folders come from the account itself (its known folders), not from the
// environment a start was given: the runtime folder the lock falls back to already is the same
// for every start of the user.

#include "platform/user_lock_folder.h"

#include "platform/windows/win32/session_instance.h"

QString userLockFolder() {
    return {};
}

QString instanceServerName(const QString&) {
    // Pipe names are machine-wide: the name carries the user's session and account.
    return QString::fromStdWString(win32::sessionScopedName(L"varo-printer"));
}
