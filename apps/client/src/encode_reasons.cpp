/*
 * Decides, once per frame step, whether and how the main track is encoded, and which reasons carry
 * over to the next step.
 */
#include "encode_reasons.h"

namespace client {

namespace {

// A size change counts the same as a picture change.
bool picture_changed(const EncodeReasons& reasons) {
    return reasons.has(EncodeReason::PictureChanged) || reasons.has(EncodeReason::SizeChanged);
}

}  // namespace

EncodeReasons::EncodeReasons(std::initializer_list<EncodeReason> reasons) {
    for (EncodeReason reason : reasons) note(reason);
}

EncodeReasons EncodeReasons::take() {
    // A copy is returned and the bits are cleared, so reasons noted afterwards start a fresh set.
    EncodeReasons taken = *this;
    bits_ = 0;
    return taken;
}

bool encode_now(const EncodeReasons& reasons, bool sending, bool gap_open, bool have_encoder) {
    if (!sending || !gap_open) return false;
    // Without any reason, an encode happens only while no encoder exists.
    return reasons.any() || !have_encoder;
}

MainEncode main_encode(const EncodeReasons& reasons, bool fresh, bool kept_keyframe) {
    const bool request = reasons.has(EncodeReason::KeyframeRequest);
    const bool due = reasons.has(EncodeReason::RefreshDue);
    // An unchanged picture: the keyframe the encoder kept serves a request or
    // a refresh without an encode.
    if (!picture_changed(reasons) && (request || due) && kept_keyframe) return MainEncode::Repeat;
    if (fresh || due) return MainEncode::Keyframe;
    return request ? MainEncode::Forced : MainEncode::Delta;
}

EncodeReasons still_owed(const EncodeReasons& taken, bool encoded, bool keyframe_sent) {
    EncodeReasons owed;
    if (picture_changed(taken) && !encoded) owed.note(EncodeReason::PictureChanged);
    if (taken.has(EncodeReason::KeyframeRequest) && !keyframe_sent) owed.note(EncodeReason::KeyframeRequest);
    return owed;
}

}  // namespace client
