/*
 * Sets and unsets environment variables while recording what each held before, so restore can undo
 * them newest first. A name changed twice is saved twice, and unwinding in reverse leaves it with
 * the first saved value.
 */
#include "test-support/changed_variables.h"

#include <stdlib.h>

namespace test_support {

namespace {

void set_variable(const std::string& name, const std::optional<std::string>& value) {
    if (value) {
        setenv(name.c_str(), value->c_str(), 1);
    } else {
        unsetenv(name.c_str());
    }
}

}  // namespace

ChangedVariables::~ChangedVariables() { restore(); }

void ChangedVariables::change(const std::string& name, const std::optional<std::string>& value) {
    const char* before = std::getenv(name.c_str());
    saved_.emplace_back(name, before != nullptr ? std::optional<std::string>(before) : std::nullopt);
    set_variable(name, value);
}

void ChangedVariables::restore() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) set_variable(it->first, it->second);
    saved_.clear();
}

}  // namespace test_support
