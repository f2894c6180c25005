#include "client/options.h"

namespace client {

std::string_view value_name(Source value) {
    switch (value) {
        case Source::Native: return "native";
        case Source::Synthetic: return "synthetic";
    }
    return "?";
}

std::string_view value_name(Convert value) {
    switch (value) {
        case Convert::Gpu: return "gpu";
        case Convert::Cpu: return "cpu";
    }
    return "?";
}

std::string_view value_name(OnOff value) {
    switch (value) {
        case OnOff::On: return "on";
        case OnOff::Off: return "off";
    }
    return "?";
}

std::string_view value_name(Scenario value) { return capture::display_name(value); }

}  // namespace client
