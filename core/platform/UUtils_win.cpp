#include "UUtils.h"

#include <stdexcept>
#include <string>

// shellapi.h needs the types of windows.h first.
// clang-format off
#include <windows.h>
#include <shellapi.h>
// clang-format on

namespace {

// Closes the registry key on every path out.
class KeyGuard
{
public:
    explicit KeyGuard(HKEY key)
        : m_key(key)
    { }
    ~KeyGuard() { RegCloseKey(m_key); }
    KeyGuard(const KeyGuard &) = delete;
    KeyGuard &operator=(const KeyGuard &) = delete;

private:
    HKEY m_key;
};

// The default value of HKEY_CLASSES_ROOT\htmlfile\shell\open\command, read
// unexpanded. Missing key or value: empty. A value that is not text throws.
std::string registeredCommand()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, "htmlfile\\shell\\open\\command", 0, KEY_QUERY_VALUE, &key)
        != ERROR_SUCCESS)
        return {};
    KeyGuard guard(key);

    DWORD type = 0;
    DWORD size = 0;
    LONG status = RegQueryValueExA(key, nullptr, nullptr, &type, nullptr, &size);
    if (status == ERROR_FILE_NOT_FOUND)
        return {};
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("cannot read the registered command for HTML documents");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw std::runtime_error("the registered command for HTML documents is not text");

    std::string value(size, '\0');
    status = RegQueryValueExA(
        key, nullptr, nullptr, &type, reinterpret_cast<BYTE *>(value.data()), &size);
    if (status != ERROR_SUCCESS)
        throw std::runtime_error("cannot read the registered command for HTML documents");
    if (type != REG_SZ && type != REG_EXPAND_SZ)
        throw std::runtime_error("the registered command for HTML documents is not text");
    value.resize(size);
    // The stored text may or may not end with its terminating NUL.
    if (const auto nul = value.find('\0'); nul != std::string::npos)
        value.resize(nul);
    return value;
}

} // namespace

bool OpenInBrowser(const QByteArray &address)
{
    const std::string command = registeredCommand();
    if (command.empty())
        return false;

    // The program path is the first part of the command in double quotes;
    // the rest of the command (options, document placeholder) is not used.
    std::string rest = command;
    if (const auto quote = rest.find('"'); quote != std::string::npos)
        rest = rest.substr(quote + 1);
    std::string program;
    if (const auto quote = rest.find('"'); quote != std::string::npos)
        program = rest.substr(0, quote);

    // An address that starts like an option would be read as one by the
    // browser: it is never handed over.
    if (address.startsWith('-'))
        return true;
    const std::string parameters(address.constData(), size_t(address.size()));
    ShellExecuteA(nullptr, "open", program.c_str(), parameters.c_str(), nullptr, SW_SHOW);
    return true;
}
