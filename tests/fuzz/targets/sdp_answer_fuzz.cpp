// The room's SDP answer: parsed, then checked against the two offers the
// client makes (one VP8 track; H.264 and VP8 on two tracks with Opus).
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "rtc/random.h"
#include "rtc/sdp.h"

namespace {

rtc::LocalDescription offer_for(std::vector<base::VideoCodec> codecs, unsigned tracks, bool audio) {
    rtc::OfferOptions o;
    o.video_codecs = std::move(codecs);
    o.video_tracks = tracks;
    o.audio = audio;
    auto random = rtc::seeded_random(42);
    o.ice = rtc::IceCredentials::generate(random);
    o.fingerprint.algorithm = "sha-256";
    for (int i = 0; i < 32; ++i) o.fingerprint.value.push_back(static_cast<uint8_t>(i * 7));
    o.candidates.push_back(rtc::host_candidate(base::SocketAddress::v4(127, 0, 0, 1, 40000)));
    auto offer = rtc::write_offer(o, random);
    if (!offer) __builtin_trap();
    return *offer;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::vector<rtc::LocalDescription> offers = {
        offer_for({base::VideoCodec::Vp8}, 1, false),
        offer_for({base::VideoCodec::H264, base::VideoCodec::Vp8}, 2, true),
    };
    auto answer = rtc::parse_sdp(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!answer) return 0;
    for (const auto& offer : offers) (void)rtc::accept_answer(offer, *answer);
    return 0;
}
