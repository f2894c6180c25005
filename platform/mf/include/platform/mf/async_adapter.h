#pragma once
// Runs a synchronous transform behind the asynchronous event protocol, the
// way hardware encoder transforms work: its attributes say MF_TRANSFORM_ASYNC,
// it refuses work until MF_TRANSFORM_ASYNC_UNLOCK is set, it asks for input
// with METransformNeedInput (first after MFT_MESSAGE_NOTIFY_START_OF_STREAM),
// and it announces every output with METransformHaveOutput. Each input runs
// through the inner transform at once; the adapter provides its own output
// samples. No thread: events are queued by the calls themselves.
#include <memory>

#include "platform/mf/mf.h"

namespace platform::mf {

std::shared_ptr<Transform> make_async_adapter(std::shared_ptr<Transform> synchronous);

}  // namespace platform::mf
