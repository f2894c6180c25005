#pragma once
// Runs a synchronous transform behind the asynchronous event protocol, the
// way hardware encoder transforms work: its attributes say MF_TRANSFORM_ASYNC,
// it refuses work until MF_TRANSFORM_ASYNC_UNLOCK is set, it asks for input
// with METransformNeedInput (first after MFT_MESSAGE_NOTIFY_START_OF_STREAM),
// and it announces every output with METransformHaveOutput; the adapter
// provides its own output samples.
//
// Like a transform in low-latency mode it asks for the next frame once the
// last one's output is out, so each frame's output can come within the wait
// for it. The inner transform is asked for output whenever events are asked
// for, so output is announced as soon as the encoder has it. An encoder that
// keeps frames until more come is asked for the next one once `hold` has
// passed since the last input without all of them out.
#include <base/time.h>

#include <chrono>
#include <memory>

#include "platform/mf/mf.h"

namespace platform::mf {

inline constexpr base::Duration kAdapterHold = std::chrono::milliseconds(20);

// The clock must outlive the adapter.
std::shared_ptr<Transform> make_async_adapter(std::shared_ptr<Transform> synchronous,
                                              base::Clock& clock = base::system_clock(),
                                              base::Duration hold = kAdapterHold);

}  // namespace platform::mf
