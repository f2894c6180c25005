/*
 * Maps the option enums to the words used on the command line and in help; the "?" given to each
 * table is its text for a value with no entry.
 */
#include "client/options.h"

#include "base/enum_names.h"

namespace client {

constexpr auto kSourceNames = base::enum_names<Source>(
    {
        {Source::Native, "native"},
        {Source::Synthetic, "synthetic"},
    },
    "?");

std::string_view value_name(Source value) {
    return kSourceNames.name(value);
}

constexpr auto kConvertNames = base::enum_names<Convert>(
    {
        {Convert::Gpu, "gpu"},
        {Convert::Cpu, "cpu"},
    },
    "?");

std::string_view value_name(Convert value) {
    return kConvertNames.name(value);
}

constexpr auto kOnOffNames = base::enum_names<OnOff>(
    {
        {OnOff::On, "on"},
        {OnOff::Off, "off"},
    },
    "?");

std::string_view value_name(OnOff value) {
    return kOnOffNames.name(value);
}

// Scenario's words come from the capture code's display names rather than a table here.
std::string_view value_name(Scenario value) { return capture::display_name(value); }

}  // namespace client
