#pragma once
// The send step over any writer with MediaSession::write_audio's shape, so
// that tests can watch and fail the writes.
#include <cmath>
#include <expected>

#include "client/audio_pipeline.h"

namespace client {

template <typename Writer>
auto audio_step_to(AudioPipeline& pipeline, Writer& writer, bool sending)
    -> decltype(writer.write_audio(std::span<const uint8_t>{}, uint32_t{}, uint32_t{}, uint32_t{})) {
    if (!sending) {
        // Paused: the sound is captured and dropped.
        while (pipeline.pull()) ++pipeline.chunks_captured;
        return {};
    }
    while (auto t = pipeline.pull()) {
        ++pipeline.chunks_captured;
        if (!pipeline.base_time) pipeline.base_time = *t;
        const uint64_t rtp = audio_rtp_timestamp(pipeline.last_rtp, *pipeline.base_time, *t);
        pipeline.last_rtp = rtp;
        auto packet = pipeline.encode();
        // A chunk that fails to encode is lost without a trace.
        if (!packet) continue;
        // Shorter packets carry nothing worth sending (DTX); the timestamp is spent.
        if (packet->size() < 4) continue;
        auto written = writer.write_audio(*packet, static_cast<uint32_t>(rtp), t->low(), t->high());
        if (!written) return written;
        ++pipeline.packets_sent;
        pipeline.bytes_sent += packet->size();
    }
    return {};
}

}  // namespace client
