/*
 * Wraps one libopus encoder handle. create makes a 48 kHz stereo audio-application encoder through
 * an OpusApi, then applies six settings in a fixed order and stops at the first that fails. The
 * wrapper owns the handle and frees it through the same api, either on destruction or when it is
 * move-assigned over; a moved-from wrapper holds null. encode takes exactly one 20 ms interleaved
 * block. Each negative libopus code becomes an OpusError that carries a fixed step name and
 * libopus's text, made valid UTF-8.
 */
#include "codec-opus/opus_encoder.h"

#include <opus/opus.h>

#include <algorithm>
#include <limits>
#include <string>
#include <utility>

namespace opus {
namespace {

// Invalid UTF-8 sequences become U+FFFD.
std::string valid_utf8(const char* text) {
    std::string out;
    if (!text) return out;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        unsigned char c = *p;
        // The lead byte sets the sequence length: below 0x80 it is one byte, 110xxxxx two,
        // 1110xxxx three and 11110xxx four. Any other lead byte, such as a lone continuation byte
        // or 0xF8 and above, gets length 0 and is rejected. For example, 0xC3 >> 5 is 6, so its
        // length is 2.
        size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = length != 0;
        // Each following byte must match 10xxxxxx. The terminating NUL fails that test, so a
        // sequence cut short at the end stops the loop before it reads past the string.
        for (size_t i = 1; ok && i < length; ++i) ok = (p[i] & 0xC0) == 0x80;
        // Only the bad lead byte is replaced, and the scan resumes at the next byte, so the bytes
        // after it are judged again on their own.
        if (!ok) {
            out += "\xEF\xBF\xBD";
            ++p;
            continue;
        }
        out.append(reinterpret_cast<const char*>(p), length);
        p += length;
    }
    return out;
}

}  // namespace

OpusError OpusEncoder::libopus(const char* step, int code) const {
    return OpusError{OpusError::Libopus{step, valid_utf8(api_->strerror(code))}};
}

std::expected<OpusEncoder, OpusError> OpusEncoder::create(const OpusConfig& config) {
    return create(config, real_opus_api());
}

std::expected<OpusEncoder, OpusError> OpusEncoder::create(const OpusConfig& config,
                                                          std::shared_ptr<const OpusApi> api) {
    int error = OPUS_OK;
    ::OpusEncoder* state = api->encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &error);
    if (error < 0) {
        // The message is read through this wrapper's api, and when the wrapper goes out of scope
        // its destructor frees any state libopus returned with the failure code.
        OpusEncoder failed(api, nullptr);
        // Any state made regardless goes with the wrapper.
        failed.state_ = state;
        return std::unexpected(failed.libopus("encoder_create", error));
    }
    // A success code with a null handle still counts as failure; libopus has no code for it, so
    // the text is fixed.
    if (!state) return std::unexpected(OpusError{OpusError::Libopus{"encoder_create", "no state"}});
    OpusEncoder encoder(std::move(api), state);

    // kbit/s to bit/s without wrapping: libopus caps what is above its range.
    const auto bitrate = static_cast<int32_t>(
        std::min<uint64_t>(uint64_t{config.bitrate_kbps} * 1000, std::numeric_limits<int32_t>::max()));
    // The settings apply in this order, and the first failure ends create; the encoder built above
    // then frees the state. Complexity is capped at 10 and loss at 100, so 12 and 150 become 10
    // and 100. A bitrate of 4,000,000 kbit/s would be 4,000,000,000 bit/s, so it is sent as
    // 2,147,483,647.
    const struct {
        int request;
        int32_t value;
        const char* step;
    } settings[] = {
        {OPUS_SET_BITRATE_REQUEST, bitrate, "set bitrate"},
        {OPUS_SET_COMPLEXITY_REQUEST, static_cast<int32_t>(std::min(config.complexity, 10u)), "set complexity"},
        {OPUS_SET_SIGNAL_REQUEST, OPUS_SIGNAL_MUSIC, "set signal"},
        {OPUS_SET_INBAND_FEC_REQUEST, 1, "set FEC"},
        {OPUS_SET_PACKET_LOSS_PERC_REQUEST, static_cast<int32_t>(std::min(config.packet_loss_pct, 100u)), "set loss"},
        {OPUS_SET_DTX_REQUEST, 1, "set DTX"},
    };
    for (const auto& s : settings) {
        if (auto set = encoder.opus_ctl(s.request, s.value, s.step); !set) return std::unexpected(set.error());
    }
    return encoder;
}

OpusEncoder::OpusEncoder(OpusEncoder&& other) noexcept
    : api_(std::move(other.api_)), state_(std::exchange(other.state_, nullptr)) {}

// The wrapper frees its own handle before taking the other's, so nothing leaks. Self-assignment is
// skipped so the handle isn't destroyed while still kept.
OpusEncoder& OpusEncoder::operator=(OpusEncoder&& other) noexcept {
    if (this != &other) {
        if (state_) api_->encoder_destroy(state_);
        api_ = std::move(other.api_);
        state_ = std::exchange(other.state_, nullptr);
    }
    return *this;
}

OpusEncoder::~OpusEncoder() {
    if (state_) api_->encoder_destroy(state_);
}

std::expected<void, OpusError> OpusEncoder::opus_ctl(int request, int32_t value, const char* step) {
    const int result = api_->encoder_ctl(state_, request, value);
    if (result < 0) return std::unexpected(libopus(step, result));
    return {};
}

std::expected<size_t, OpusError> OpusEncoder::encode(std::span<const float> input, std::span<uint8_t> output) {
    // Any length other than 1920 samples fails before libopus is called.
    if (input.size() != kInputSamples) {
        return std::unexpected(OpusError{OpusError::WrongLength{kInputSamples, input.size()}});
    }
    // The room is capped at int32's maximum, so a very large span can't wrap to a negative size.
    const auto room = static_cast<int32_t>(
        std::min<size_t>(output.size(), static_cast<size_t>(std::numeric_limits<int32_t>::max())));
    // 960 is frames per channel, which is 1920 interleaved samples over two channels.
    const int32_t written = api_->encode_float(state_, input.data(), 960, output.data(), room);
    // A negative count is a libopus error code and is reported under the step name encode.
    if (written < 0) return std::unexpected(libopus("encode", written));
    return static_cast<size_t>(written);
}

}  // namespace opus
