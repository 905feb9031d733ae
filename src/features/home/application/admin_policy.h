#pragma once
// Keeps the administrator's policy in `policyProvider`: read at start, read again whenever the
// system says it changed, and its printer checked against the printers of this PC. What cannot
// be used is logged once, to the console and the log store, with its file or key; the first log
// entry of a start names the policy read and the keys in force. A change puts the values in
// force back into the settings' cells, as an undo of the form does.

#include <QObject>
#include <QPointer>
#include <QSet>
#include <memory>

#include <QCoroTask>

#include "platform/policy.h"
#include "state/scope.h"

class AdminPolicy : public QObject, public std::enable_shared_from_this<AdminPolicy> {
    Q_OBJECT
public:
    explicit AdminPolicy(state::Scope& scope);

    // Reads the policy again; the cells follow when it says anything new.
    void reread();
    // Asks the printing service whether the printer the policy names is on this PC. A printer
    // that is not is taken out of the policy in force (see Policy::withoutMissingPrinter).
    QCoro::Task<void> checkPrinter();

private:
    void _checkPrinterLater();
    void _adopt(const Policy& policy);
    QCoro::Task<void> _apply();
    void _tell(const PolicyProblem& problem);
    void _log(bool error, const QString& line);

    QPointer<state::Scope> _scope;
    Policy _read;  // as the source gave it, before its printer was checked
    quint64 _reads = 0;
    QSet<QString> _told;
};

extern const state::Provider<AdminPolicy> adminPolicyProvider;
