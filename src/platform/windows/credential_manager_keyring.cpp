// On Windows the credential store is the Credential Manager (QtKeychain's Windows back end),
// which every signed-in session has and which answers without a bus: nothing to reach first.

#include "platform/keyring_reachable.h"

void requireKeyringReachable() {}
