/*
 * Implements the scripted fakes. FakeRegistry answers get_value from a map keyed by root, sub-key
 * and value name, and logs every read. FakeWindow logs each request as text and fails it when the
 * matching scripted error is set. FakeApp finds windows by label and records emitted events under
 * a mutex, waking any wait_for caller on each one.
 */
#include "platform/webview/fake.h"

#include <fmt/format.h>

#include <cstring>

namespace platform::webview::fake {

void FakeRegistry::set(RootKey root, std::u16string sub_key, std::u16string name, Value value) {
    // Setting the same root, sub-key and name again replaces the earlier value.
    values_[{root, std::move(sub_key), std::move(name)}] = std::move(value);
}

int32_t FakeRegistry::get_value(RootKey root, std::u16string_view sub_key, std::u16string_view value,
                                uint32_t flags, void* data, uint32_t* data_size) {
    // Logged before the lookup, so misses are recorded too.
    reads.emplace_back(root, std::u16string(sub_key));
    auto found = values_.find({root, std::u16string(sub_key), std::u16string(value)});
    if (found == values_.end()) return reg_status::kFileNotFound;
    // A text value is served only when the flags allow strings. Its size counts the terminating
    // null char16_t: "abc" needs (3+1)*2 = 8 bytes.
    if (const auto* text = std::get_if<std::u16string>(&found->second)) {
        if (!(flags & reg_flags::kRtRegSz)) return reg_status::kUnsupportedType;
        const auto needed = static_cast<uint32_t>((text->size() + 1) * sizeof(char16_t));
        // A null buffer asks only for the size; the caller can allocate that many bytes and call
        // again.
        if (data == nullptr) {
            *data_size = needed;
            return reg_status::kSuccess;
        }
        // A buffer that is too small stays untouched, and the needed size comes back with
        // kMoreData.
        if (*data_size < needed) {
            *data_size = needed;
            return reg_status::kMoreData;
        }
        std::memcpy(data, text->c_str(), needed);
        *data_size = needed;
        return reg_status::kSuccess;
    }
    if (const auto* number = std::get_if<uint32_t>(&found->second)) {
        if (!(flags & reg_flags::kRtRegDword)) return reg_status::kUnsupportedType;
        // A number asked for with a null buffer still reports its 4 bytes and succeeds.
        if (data != nullptr) {
            if (*data_size < sizeof(uint32_t)) {
                *data_size = sizeof(uint32_t);
                return reg_status::kMoreData;
            }
            std::memcpy(data, number, sizeof(uint32_t));
        }
        *data_size = sizeof(uint32_t);
        return reg_status::kSuccess;
    }
    // Binary values are never served, whatever the flags.
    return reg_status::kUnsupportedType;
}

std::expected<std::optional<Monitor>, std::string> FakeWindow::current_monitor() { return monitor; }

std::expected<void, std::string> FakeWindow::set_min_size(LogicalSize size) {
    requests.push_back(fmt::format("min {}x{}", size.width, size.height));
    // The request is logged before the scripted error is returned, so failed calls also show in
    // `requests`.
    if (min_size_error) return std::unexpected(*min_size_error);
    return {};
}

std::expected<void, std::string> FakeWindow::set_size(LogicalSize size) {
    requests.push_back(fmt::format("size {}x{}", size.width, size.height));
    if (size_error) return std::unexpected(*size_error);
    return {};
}

std::expected<void, std::string> FakeWindow::center() {
    requests.push_back("center");
    if (center_error) return std::unexpected(*center_error);
    return {};
}

Window* FakeApp::get_webview_window(std::string_view label) {
    for (auto& window : windows)
        if (window->label() == label) return window.get();
    return nullptr;
}

std::expected<void, std::string> FakeApp::emit(std::string_view event, std::string payload_json) {
    {
        std::lock_guard lock(mutex_);
        emitted_.push_back({std::string(event), std::move(payload_json)});
    }
    // Notified after unlocking, so woken waiters do not block on the mutex; the event stays
    // recorded even when emit then fails.
    changed_.notify_all();
    if (emit_error) return std::unexpected(*emit_error);
    return {};
}

std::vector<FakeApp::Emitted> FakeApp::emitted() const {
    std::lock_guard lock(mutex_);
    return emitted_;
}

bool FakeApp::wait_for(size_t count, std::chrono::milliseconds give_up) const {
    std::unique_lock lock(mutex_);
    // The predicate guards against spurious wakeups and returns true at once if enough events have
    // already arrived.
    return changed_.wait_for(lock, give_up, [&] { return emitted_.size() >= count; });
}

}  // namespace platform::webview::fake
