#pragma once
// The settings record of one sharing session, one field per argument of the
// session's argument definitions (client/options_command.h). Those
// definitions hold every default: build a record by parsing, never field by
// field. Built on one thread, then moved whole to the "share" thread.
#include <adapt/video_mode.h>
#include <base/video_codec.h>
#include <capture/synthetic_source.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace client {

// Each enumeration's variant order is fixed: a variant's position names it,
// and its value name is the exact text the argument accepts.
enum class Source { Native, Synthetic };
enum class Convert { Gpu, Cpu };
enum class OnOff { On, Off };
using Scenario = capture::Scenario;
using VideoMode = adapt::VideoMode;

// "native", "synthetic" / "gpu", "cpu" / "on", "off" / "static", "scroll",
// "typing", "video", "mixed" / "off", "a", "b".
std::string_view value_name(Source value);
std::string_view value_name(Convert value);
std::string_view value_name(OnOff value);
std::string_view value_name(Scenario value);
// VideoMode: adapt::value_name, found by argument lookup.

// Every value name of an enumeration, in variant order.
template <typename E>
constexpr size_t kVariantCount = 0;
template <>
inline constexpr size_t kVariantCount<Source> = 2;
template <>
inline constexpr size_t kVariantCount<Convert> = 2;
template <>
inline constexpr size_t kVariantCount<OnOff> = 2;
template <>
inline constexpr size_t kVariantCount<Scenario> = 5;
template <>
inline constexpr size_t kVariantCount<VideoMode> = 3;

template <typename E>
std::array<std::string_view, kVariantCount<E>> value_names() {
    std::array<std::string_view, kVariantCount<E>> names{};
    for (size_t i = 0; i < names.size(); ++i) names[i] = value_name(static_cast<E>(i));
    return names;
}

// The variant whose value name equals `text` exactly, case included.
template <typename E>
std::optional<E> parse_value_name(std::string_view text) {
    for (size_t i = 0; i < kVariantCount<E>; ++i)
        if (value_name(static_cast<E>(i)) == text) return static_cast<E>(i);
    return std::nullopt;
}

// The zero values below are placeholders, not defaults.
struct Options {
    std::string server;                // the room: host name or IP, ":port" unless 47800
    std::string code;                  // the code on the room's screen, spaces allowed
    std::optional<std::string> name;  // none: this computer's host name
    Source source{};
    Scenario scenario{};  // the synthetic source's content
    Convert convert{};
    uint64_t display = 0;  // 0 = primary
    uint32_t fps = 0;
    uint32_t bitrate_kbps = 0;
    int32_t cpu_used = 0;
    double drop_pct = 0.0;  // testing: outgoing media packets withheld, in percent
    std::optional<uint64_t> seconds;
    VideoMode video_mode{};
    bool optimize_video = false;
    bool no_ladder = false;
    OnOff audio{};
    std::optional<std::string> audio_device;  // id or part of a name; none: the system default
    OnOff hw_encode{};
    std::optional<base::VideoCodec> codec;  // testing: offer only this codec
    bool mobile = false;

    friend bool operator==(const Options&, const Options&) = default;
};

}  // namespace client
