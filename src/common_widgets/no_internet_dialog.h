#pragma once
// The reachability check of the login button, which tells the user in a dialog when it fails.

#include <QCoroTask>

class Reachability;

// checkInternet, telling the user through the navigator context when it fails.
QCoro::Task<bool> checkInternetWithDialog(Reachability& reachability);
