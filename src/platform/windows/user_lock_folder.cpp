// On Windows the user's folders come from the account itself (its known folders), not from the
// environment a start was given: the runtime folder the lock falls back to already is the same
// for every start of the user.

#include "platform/user_lock_folder.h"

QString userLockFolder() {
    return {};
}
