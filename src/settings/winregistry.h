#pragma once
// The Windows settings area: the per-user registry branch that the classic program settings
// calls use, HKEY_CURRENT_USER\Software\VB and VBA Program Settings\<application>\<section>,
// one string value per key. Values left there by other programs (Scalewright) are found.
// Qt-free. Section names are compared without regard to case by the registry, so "Resume" and
// "resume" share one registry key there; no key name of the system is used in both sections.
#ifdef _WIN32
#include <optional>
#include <string>

namespace sl::winreg {

struct Result {
    bool ok = true;          // false: the registry refused (the reason is in message)
    std::wstring message;
};

// The stored text, or no value when the key (or its section) was never written.
std::optional<std::wstring> read(const std::wstring& app, const std::wstring& section, const std::wstring& key,
                                 Result* result);
// Stores value as a string value, creating the section's registry key when needed.
Result write(const std::wstring& app, const std::wstring& section, const std::wstring& key,
             const std::wstring& value);

} // namespace sl::winreg
#endif
