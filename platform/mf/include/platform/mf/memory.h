#pragma once
// Plain in-memory objects of the runtime: an attribute store, a media type,
// a memory buffer and a sample. The libavcodec implementation and the fake
// hand these out.
#include <map>
#include <optional>
#include <variant>

#include "platform/mf/mf.h"

namespace platform::mf {

class AttributeStore : public virtual Attributes {
public:
    WinResult<uint32_t> get_uint32(Attribute key) override;
    WinResult<void> set_uint32(Attribute key, uint32_t value) override;
    WinResult<uint64_t> get_uint64(Attribute key) override;
    WinResult<void> set_uint64(Attribute key, uint64_t value) override;
    WinResult<Guid> get_guid(Attribute key) override;
    WinResult<void> set_guid(Attribute key, const Guid& value) override;
    WinResult<uint32_t> get_string_length(Attribute key) override;
    WinResult<std::u16string> get_string(Attribute key, uint32_t buffer_units) override;
    WinResult<void> set_string(Attribute key, std::u16string_view value) override;
    WinResult<uint32_t> get_blob_size(Attribute key) override;
    WinResult<uint32_t> get_blob(Attribute key, std::span<uint8_t> buffer) override;
    WinResult<void> set_blob(Attribute key, std::span<const uint8_t> value) override;

    bool has(Attribute key) const { return values_.contains(key); }
    void erase(Attribute key) { values_.erase(key); }
    void copy_all_from(const AttributeStore& other) { values_ = other.values_; }

private:
    using Value = std::variant<uint32_t, uint64_t, Guid, std::u16string, std::vector<uint8_t>>;
    template <class T>
    WinResult<T> get(Attribute key) const;
    std::map<Attribute, Value> values_;
};

class MemoryMediaType final : public MediaType, public AttributeStore {};

class MemoryBuffer final : public MediaBuffer {
public:
    explicit MemoryBuffer(uint32_t max_length) : bytes_(max_length) {}
    WinResult<LockedBuffer> lock() override;
    WinResult<void> unlock() override;
    WinResult<uint32_t> get_current_length() override { return current_; }
    WinResult<void> set_current_length(uint32_t length) override;
    WinResult<uint32_t> get_max_length() override { return static_cast<uint32_t>(bytes_.size()); }

    std::span<const uint8_t> contents() const { return {bytes_.data(), current_}; }

private:
    std::vector<uint8_t> bytes_;
    uint32_t current_ = 0;
    bool locked_ = false;
};

class MemorySample final : public Sample {
public:
    WinResult<void> add_buffer(std::shared_ptr<MediaBuffer> buffer) override;
    WinResult<uint32_t> get_buffer_count() override { return static_cast<uint32_t>(buffers_.size()); }
    WinResult<std::shared_ptr<MediaBuffer>> get_buffer_by_index(uint32_t index) override;
    // One buffer as it is; several copied into one new buffer.
    WinResult<std::shared_ptr<MediaBuffer>> convert_to_contiguous_buffer() override;
    WinResult<void> set_sample_time(int64_t time) override;
    WinResult<int64_t> get_sample_time() override;
    WinResult<void> set_sample_duration(int64_t duration) override;
    WinResult<int64_t> get_sample_duration() override;

private:
    std::vector<std::shared_ptr<MediaBuffer>> buffers_;
    std::optional<int64_t> time_;
    std::optional<int64_t> duration_;
};

// The bytes of a sample's buffers, one after the other.
WinResult<std::vector<uint8_t>> sample_bytes(Sample& sample);

// Reads a whole media type into a store (for copies a transform keeps).
std::shared_ptr<MemoryMediaType> copy_media_type(MediaType& type);

}  // namespace platform::mf
