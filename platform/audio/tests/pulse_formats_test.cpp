// The sample format a loopback stream delivers for each of the server's
// formats: always one that a stream takes as it stands.
#include <gtest/gtest.h>

#include "pulse/queries.h"

namespace platform::audio::pulse {
namespace {

struct Row {
    pa_sample_format_t server;
    SampleFormat delivered;
};

TEST(DeliveredFormat, EveryServerFormatArrivesAsFloat32Or16Bit) {
    const Row rows[] = {
        {PA_SAMPLE_FLOAT32LE, SampleFormat::F32}, {PA_SAMPLE_FLOAT32BE, SampleFormat::F32},
        {PA_SAMPLE_S32LE, SampleFormat::I32},     {PA_SAMPLE_S32BE, SampleFormat::I32},
        {PA_SAMPLE_S24LE, SampleFormat::I32},     {PA_SAMPLE_S24BE, SampleFormat::I32},
        {PA_SAMPLE_S24_32LE, SampleFormat::I32},  {PA_SAMPLE_S24_32BE, SampleFormat::I32},
        {PA_SAMPLE_S16LE, SampleFormat::I16},     {PA_SAMPLE_S16BE, SampleFormat::I16},
        {PA_SAMPLE_U8, SampleFormat::I16},        {PA_SAMPLE_ALAW, SampleFormat::I16},
        {PA_SAMPLE_ULAW, SampleFormat::I16},
        // Formats this layer doesn't know are asked for as float.
        {PA_SAMPLE_INVALID, SampleFormat::F32},   {static_cast<pa_sample_format_t>(PA_SAMPLE_MAX + 3), SampleFormat::F32},
    };
    for (const auto& row : rows) {
        const char* name = pa_sample_format_to_string(row.server);
        EXPECT_EQ(delivered_format(row.server), row.delivered)
            << (name ? name : "an unknown format") << " arrives as " << short_name(delivered_format(row.server));
    }
}

}  // namespace
}  // namespace platform::audio::pulse
