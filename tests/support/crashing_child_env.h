#pragma once
// The environment for the program that crashes on purpose. Under the sanitizers their own
// handlers would take the fatal signals first, and their checks would stop the deliberate fault
// before it happens: the handler under test must see the signal, as it would in the field.

#include <QProcessEnvironment>

inline QProcessEnvironment crashingChildEnvironment() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("ASAN_OPTIONS"),
               env.value(QStringLiteral("ASAN_OPTIONS")) +
                   QStringLiteral(":handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0"
                                  ":handle_abort=0:allow_user_segv_handler=1:detect_leaks=0"));
    env.insert(QStringLiteral("UBSAN_OPTIONS"), QStringLiteral("halt_on_error=0:print_stacktrace=0"));
    return env;
}
