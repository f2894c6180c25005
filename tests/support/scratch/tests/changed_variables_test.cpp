/*
 * Checks that ChangedVariables puts a set variable and an unset one back as they were, both on
 * restore and on destruction, even when one is changed twice in a row.
 */
#include "test-support/changed_variables.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

namespace test_support {
namespace {

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

TEST(ChangedVariables, PutBackSetAndUnsetVariablesAsTheyWereAVariableChangedTwiceIncluded) {
    setenv("LUMASPIRE_CHANGED_SET", "before", 1);
    unsetenv("LUMASPIRE_CHANGED_UNSET");
    {
        ChangedVariables changed;
        changed.change("LUMASPIRE_CHANGED_SET", "first");
        // The same name is now saved twice, "before" then "first", and restoring last-first ends
        // on "before".
        changed.change("LUMASPIRE_CHANGED_SET", std::nullopt);
        changed.change("LUMASPIRE_CHANGED_UNSET", "during");
        EXPECT_EQ(variable("LUMASPIRE_CHANGED_SET"), std::nullopt);
        EXPECT_EQ(variable("LUMASPIRE_CHANGED_UNSET"), "during");
        changed.restore();
        EXPECT_EQ(variable("LUMASPIRE_CHANGED_SET"), "before");
        EXPECT_EQ(variable("LUMASPIRE_CHANGED_UNSET"), std::nullopt);
        // restore emptied the saved list, so only this change is undone when the object goes.
        changed.change("LUMASPIRE_CHANGED_UNSET", "again");
    }
    EXPECT_EQ(variable("LUMASPIRE_CHANGED_SET"), "before");
    EXPECT_EQ(variable("LUMASPIRE_CHANGED_UNSET"), std::nullopt);
    // Clears the variable so later tests in the process don't see it.
    unsetenv("LUMASPIRE_CHANGED_SET");
}

}  // namespace
}  // namespace test_support
