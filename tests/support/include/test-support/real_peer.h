#pragma once
// Everything a test against a real WebRTC receiver needs.
#include "test-support/loopback_http.h"
#include "test-support/media_stream.h"
#include "test-support/private_network.h"
#include "test-support/process.h"
#include "test-support/test_media.h"
#include "test-support/text.h"
