/*
 * The constructor copies the old value before changing the variable, and the destructor restores
 * it, so nested scopes for one name unwind correctly.
 */
#pragma once
// Sets (or with nullptr removes) an environment variable for one scope.
#include <cstdlib>
#include <optional>
#include <string>

namespace MMORPG {

class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_Name(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_Old)
            ::setenv(m_Name.c_str(), m_Old->c_str(), 1);
        else
            ::unsetenv(m_Name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_Name;
    // No value means the variable was unset, which differs from set but empty.
    std::optional<std::string> m_Old;
};

}  // namespace MMORPG
