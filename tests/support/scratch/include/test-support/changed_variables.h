#pragma once
// Environment variables changed for a test while the object lives, for this
// process and every program it starts: each is put back as it was (an unset
// one unset again) when the object goes, or earlier when `restore` says.
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace test_support {

class ChangedVariables {
public:
    ChangedVariables() = default;
    ~ChangedVariables();
    ChangedVariables(const ChangedVariables&) = delete;
    ChangedVariables& operator=(const ChangedVariables&) = delete;

    // Sets the variable, or unsets it when `value` is empty.
    void change(const std::string& name, const std::optional<std::string>& value);

    // Puts every changed variable back now, the last changed first, so a
    // variable changed twice ends as it began.
    void restore();

private:
    // What each changed variable held before, in the order changed.
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace test_support
