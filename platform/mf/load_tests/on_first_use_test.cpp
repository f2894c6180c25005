// A program that makes the libav runtime without asking it for H.264 maps
// no libavcodec; the first ask loads it. Built apart from the layer's other
// tests, which link libav themselves.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

extern "C" {
#include <libavcodec/version.h>
}

#include "platform/mf/libav.h"

namespace platform::mf {
namespace {

bool libavcodec_mapped() {
    const std::string name = fmt::format("libavcodec.so.{}", LIBAVCODEC_VERSION_MAJOR);
    void* library = dlopen(name.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (library) dlclose(library);
    return library != nullptr;
}

TEST(LibavOnFirstUse, TheRuntimeLoadsLibavcodecOnlyWhenAskedForAnEncoder) {
    auto api = libav_api();
    ASSERT_TRUE(api);
    EXPECT_FALSE(libavcodec_mapped());
    auto module = api->load_library_ex_w(u"mfplat.dll", 0);
    ASSERT_TRUE(module.has_value()) << error_message(module.error());
    EXPECT_TRUE(libavcodec_mapped());
}

}  // namespace
}  // namespace platform::mf
