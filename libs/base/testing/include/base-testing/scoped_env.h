#pragma once
// One environment variable set or unset for a test, put back as it was after.
#include <stdlib.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace base::testing {

struct ScopedEnv {
    const char* name;
    std::optional<std::string> saved;
    explicit ScopedEnv(const char* n) : name(n) {
        if (const char* v = std::getenv(n)) saved = v;
    }
    ~ScopedEnv() {
        if (saved)
            setenv(name, saved->c_str(), 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;
    void set(const std::optional<std::string>& value) const {
        if (value)
            setenv(name, value->c_str(), 1);
        else
            unsetenv(name);
    }
};

}  // namespace base::testing
