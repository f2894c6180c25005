#pragma once
// Why the main track is encoded at a frame step, and how. Each reason is
// noted where it arises (a new picture, a new encode size or resumed sending,
// the room's keyframe request, a refresh the policy wants); the frame step
// takes them all once per step and notes again what is still owed.
#include <cstdint>
#include <initializer_list>

namespace client {

enum class EncodeReason : uint8_t {
    PictureChanged,   // something changed since the last main-track encode
    SizeChanged,      // the encode size or settings changed; counts as a changed picture
    KeyframeRequest,  // the room asked for a keyframe on the main track
    RefreshDue,       // the refresh policy wants a keyframe at this step
};

class EncodeReasons {
public:
    EncodeReasons() = default;
    EncodeReasons(std::initializer_list<EncodeReason> reasons);

    void note(EncodeReason reason) { bits_ |= bit(reason); }
    void note(const EncodeReasons& more) { bits_ |= more.bits_; }
    bool has(EncodeReason reason) const { return (bits_ & bit(reason)) != 0; }
    bool any() const { return bits_ != 0; }
    // Every reason noted, leaving none.
    EncodeReasons take();

    friend bool operator==(const EncodeReasons&, const EncodeReasons&) = default;

private:
    static uint8_t bit(EncodeReason reason) { return static_cast<uint8_t>(1u << static_cast<unsigned>(reason)); }
    uint8_t bits_ = 0;
};

// How the main track's frame is made: a keyframe encode, an encode (with
// force_keyframe for Forced), or the encoder's kept keyframe sent again.
enum class MainEncode { Keyframe, Delta, Forced, Repeat };

// Whether the main track is encoded at this step. Only while sending, and
// never closer to the last encode than the gap allows; without any reason
// only while there is no encoder, so that the first frame always goes out.
bool encode_now(const EncodeReasons& reasons, bool sending, bool gap_open, bool have_encoder);

// How, once the encoder is ready: `fresh` when it was just made or
// reconfigured, `kept_keyframe` when it holds a keyframe it can send again.
MainEncode main_encode(const EncodeReasons& reasons, bool fresh, bool kept_keyframe);

// What the step leaves owed: a changed picture (a new size is one) until the
// main track is encoded, the room's request until a keyframe goes out. A size
// change and a due refresh are looked at by one step only.
EncodeReasons still_owed(const EncodeReasons& taken, bool encoded, bool keyframe_sent);

}  // namespace client
