#pragma once
// The H.264 encoder's failed steps as encoder errors.
#include <encode/encoder_error.h>
#include <platform/hresult.h>

#include <string>

namespace h264 {

// "text (0xXXXXXXXX)", or the code alone when there is no text.
inline std::string windows_text(const platform::WinError& error) {
    return platform::windows_error_text(error.code, platform::error_message(error));
}

inline encode::EncoderError codec_error(std::string op, std::string message) {
    return {encode::EncoderError::Codec{base::VideoCodec::H264, std::move(op), std::move(message)}};
}

inline encode::EncoderError codec_error(std::string op, const platform::WinError& error) {
    return codec_error(std::move(op), windows_text(error));
}

inline encode::EncoderError codec_error(std::string op, platform::HResult code) {
    return codec_error(std::move(op), platform::WinError{code, {}});
}

}  // namespace h264
