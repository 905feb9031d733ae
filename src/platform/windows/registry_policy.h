#pragma once
// The policy on Windows, over the Win32 core's registry reader: HKLM's and HKCU's
// Software\Policies\VARO\VARO Printer, watched for Group Policy's changes.

#include <memory>

#include "platform/policy.h"

namespace win32::policy_registry {
class Watcher;
}

class RegistryPolicy final : public PolicySource {
    Q_OBJECT
public:
    explicit RegistryPolicy(QObject* parent = nullptr);
    ~RegistryPolicy() override;

    Policy read() override;

private:
    std::unique_ptr<win32::policy_registry::Watcher> _watcher;
};
