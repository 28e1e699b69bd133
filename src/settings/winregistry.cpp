#ifdef _WIN32
#include "settings/winregistry.h"

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <vector>

namespace sl::winreg {
namespace {

std::wstring sectionPath(const std::wstring& app, const std::wstring& section)
{
    return L"Software\\VB and VBA Program Settings\\" + app + L"\\" + section;
}

std::wstring describe(LSTATUS status)
{
    wchar_t* buffer = nullptr;
    const DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM
                                       | FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(status), 0, reinterpret_cast<wchar_t*>(&buffer), 0,
                                   nullptr);
    std::wstring text = n && buffer ? std::wstring(buffer, n) : L"registry error " + std::to_wstring(status);
    if (buffer)
        LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\r' || text.back() == L'\n' || text.back() == L' '))
        text.pop_back();
    return text;
}

Result failure(LSTATUS status)
{
    return Result{false, describe(status)};
}

} // namespace

std::optional<std::wstring> read(const std::wstring& app, const std::wstring& section, const std::wstring& key,
                                 Result* result)
{
    if (result)
        *result = Result{};
    HKEY hkey = nullptr;
    LSTATUS status = RegOpenKeyExW(HKEY_CURRENT_USER, sectionPath(app, section).c_str(), 0, KEY_QUERY_VALUE, &hkey);
    if (status == ERROR_FILE_NOT_FOUND)
        return std::nullopt;
    if (status != ERROR_SUCCESS) {
        if (result)
            *result = failure(status);
        return std::nullopt;
    }
    std::optional<std::wstring> value;
    for (int attempt = 0; attempt < 4; ++attempt) {  // the value may grow between the two calls
        DWORD type = 0;
        DWORD bytes = 0;
        status = RegQueryValueExW(hkey, key.c_str(), nullptr, &type, nullptr, &bytes);
        if (status != ERROR_SUCCESS)
            break;
        if (type != REG_SZ && type != REG_EXPAND_SZ) {
            status = ERROR_SUCCESS;  // not a text value: treated as never written
            break;
        }
        std::vector<wchar_t> buffer(bytes / sizeof(wchar_t) + 1, L'\0');
        DWORD size = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        status = RegQueryValueExW(hkey, key.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size);
        if (status == ERROR_MORE_DATA)
            continue;
        if (status == ERROR_SUCCESS) {
            std::size_t n = size / sizeof(wchar_t);
            if (n > buffer.size())
                n = buffer.size();
            while (n > 0 && buffer[n - 1] == L'\0')  // the stored terminator, when there is one
                --n;
            value = std::wstring(buffer.data(), n);
        }
        break;
    }
    RegCloseKey(hkey);
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND && result)
        *result = failure(status);
    return value;
}

Result write(const std::wstring& app, const std::wstring& section, const std::wstring& key, const std::wstring& value)
{
    HKEY hkey = nullptr;
    LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, sectionPath(app, section).c_str(), 0, nullptr,
                                     REG_OPTION_NON_VOLATILE, KEY_SET_VALUE, nullptr, &hkey, nullptr);
    if (status != ERROR_SUCCESS)
        return failure(status);
    const DWORD bytes = static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t));
    status = RegSetValueExW(hkey, key.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()), bytes);
    RegCloseKey(hkey);
    return status == ERROR_SUCCESS ? Result{} : failure(status);
}

} // namespace sl::winreg
#endif
