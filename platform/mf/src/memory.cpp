/*
 * Keeps media attributes, buffers and samples in plain process memory. AttributeStore maps each
 * attribute key to one typed value; its typed getters fail when the key is absent or holds another
 * type, and its setters replace any earlier value whatever its type. A MemorySample holds an
 * ordered list of shared MediaBuffers plus an optional time and duration. sample_bytes reads any
 * Sample by locking each buffer in turn and joining its valid bytes, and
 * convert_to_contiguous_buffer uses it to fold several buffers into one. copy_media_type builds an
 * in-memory copy of a media type of any kind.
 */
#include "platform/mf/memory.h"

#include <algorithm>
#include <cstring>
#include <optional>

namespace platform::mf {

// Two failures are kept apart: an absent key gives kMfAttributeNotFound, while a key stored under
// another alternative, say a uint64 read through get_uint32, gives kInvalidArg.
template <class T>
WinResult<T> AttributeStore::get(Attribute key) const {
    auto it = values_.find(key);
    if (it == values_.end()) return fail(hresult::kMfAttributeNotFound);
    if (const T* value = std::get_if<T>(&it->second)) return *value;
    return fail(hresult::kInvalidArg, "the attribute holds another type");
}

WinResult<uint32_t> AttributeStore::get_uint32(Attribute key) { return get<uint32_t>(key); }
// Assigning through operator[] creates the entry or overwrites it, so a key set first as a GUID
// and then as a uint32 holds only the uint32 afterwards.
WinResult<void> AttributeStore::set_uint32(Attribute key, uint32_t value) {
    values_[key] = value;
    return {};
}
WinResult<uint64_t> AttributeStore::get_uint64(Attribute key) { return get<uint64_t>(key); }
WinResult<void> AttributeStore::set_uint64(Attribute key, uint64_t value) {
    values_[key] = value;
    return {};
}
WinResult<Guid> AttributeStore::get_guid(Attribute key) { return get<Guid>(key); }
WinResult<void> AttributeStore::set_guid(Attribute key, const Guid& value) {
    values_[key] = value;
    return {};
}
// The length counts UTF-16 units without a terminator, so "abc" reports 3.
WinResult<uint32_t> AttributeStore::get_string_length(Attribute key) {
    auto text = get<std::u16string>(key);
    if (!text) return std::unexpected(text.error());
    return static_cast<uint32_t>(text->size());
}
WinResult<std::u16string> AttributeStore::get_string(Attribute key, uint32_t buffer_units) {
    auto text = get<std::u16string>(key);
    if (!text) return text;
    // The caller's buffer must leave room for a terminator: "abc" needs buffer_units of at least
    // 4, and 3 fails.
    if (buffer_units < text->size() + 1) return fail(hresult::kInvalidArg, "the string buffer is too small");
    return text;
}
WinResult<void> AttributeStore::set_string(Attribute key, std::u16string_view value) {
    values_[key] = std::u16string(value);
    return {};
}
WinResult<uint32_t> AttributeStore::get_blob_size(Attribute key) {
    auto blob = get<std::vector<uint8_t>>(key);
    if (!blob) return std::unexpected(blob.error());
    return static_cast<uint32_t>(blob->size());
}
WinResult<uint32_t> AttributeStore::get_blob(Attribute key, std::span<uint8_t> buffer) {
    auto blob = get<std::vector<uint8_t>>(key);
    if (!blob) return std::unexpected(blob.error());
    // A buffer larger than the blob is accepted, and the returned count tells how much was
    // written; an empty blob copies nothing and returns 0.
    if (buffer.size() < blob->size()) return fail(hresult::kMfBufferTooSmall);
    std::copy(blob->begin(), blob->end(), buffer.begin());
    return static_cast<uint32_t>(blob->size());
}
WinResult<void> AttributeStore::set_blob(Attribute key, std::span<const uint8_t> value) {
    values_[key] = std::vector<uint8_t>(value.begin(), value.end());
    return {};
}

// The returned view gives the whole allocation as capacity together with the current valid length.
// Locking only sets a flag, so one unlock clears it however many locks came before.
WinResult<LockedBuffer> MemoryBuffer::lock() {
    locked_ = true;
    return LockedBuffer{bytes_.data(), static_cast<uint32_t>(bytes_.size()), current_};
}
WinResult<void> MemoryBuffer::unlock() {
    if (!locked_) return fail(hresult::kUnexpected, "the buffer is not locked");
    locked_ = false;
    return {};
}
// Any length from 0 up to the capacity is accepted; with 16 bytes allocated, 16 passes and 17
// fails.
WinResult<void> MemoryBuffer::set_current_length(uint32_t length) {
    if (length > bytes_.size()) return fail(hresult::kInvalidArg, "the length is past the buffer's end");
    current_ = length;
    return {};
}

WinResult<void> MemorySample::add_buffer(std::shared_ptr<MediaBuffer> buffer) {
    if (!buffer) return fail(hresult::kPointer);
    buffers_.push_back(std::move(buffer));
    return {};
}
WinResult<std::shared_ptr<MediaBuffer>> MemorySample::get_buffer_by_index(uint32_t index) {
    if (index >= buffers_.size()) return fail(hresult::kInvalidArg, "no buffer at that index");
    return buffers_[index];
}
WinResult<std::shared_ptr<MediaBuffer>> MemorySample::convert_to_contiguous_buffer() {
    if (buffers_.empty()) return fail(hresult::kUnexpected, "the sample holds no buffer");
    // A single buffer is handed back as the same shared object, not a copy.
    if (buffers_.size() == 1) return buffers_[0];
    auto bytes = sample_bytes(*this);
    if (!bytes) return std::unexpected(bytes.error());
    auto joined = std::make_shared<MemoryBuffer>(static_cast<uint32_t>(bytes->size()));
    auto locked = joined->lock();
    // memcpy is skipped for an empty join because data() of an empty vector may be null. The
    // results of unlock and set_current_length below are dropped because the buffer was locked
    // just above and the length equals its size; the full length marks every copied byte valid.
    if (!bytes->empty()) std::memcpy(locked->data, bytes->data(), bytes->size());
    (void)joined->unlock();
    (void)joined->set_current_length(static_cast<uint32_t>(bytes->size()));
    // Replacing the list with the joined buffer means later calls take the single-buffer path.
    buffers_.assign(1, joined);
    return std::shared_ptr<MediaBuffer>(joined);
}
// Times are kept as optionals, so a time of 0 that was set stays distinct from no time, which
// get_sample_time reports as kMfAttributeNotFound.
WinResult<void> MemorySample::set_sample_time(int64_t time) {
    time_ = time;
    return {};
}
WinResult<int64_t> MemorySample::get_sample_time() {
    if (!time_) return fail(hresult::kMfAttributeNotFound);
    return *time_;
}
WinResult<void> MemorySample::set_sample_duration(int64_t duration) {
    duration_ = duration;
    return {};
}
WinResult<int64_t> MemorySample::get_sample_duration() {
    if (!duration_) return fail(hresult::kMfAttributeNotFound);
    return *duration_;
}

// Only each buffer's current length is taken, in index order: buffers holding 3 and 5 valid bytes
// give 8 bytes. A sample with no buffers gives an empty vector, and any failing buffer ends the
// call with its error and no partial bytes.
WinResult<std::vector<uint8_t>> sample_bytes(Sample& sample) {
    auto count = sample.get_buffer_count();
    if (!count) return std::unexpected(count.error());
    std::vector<uint8_t> out;
    for (uint32_t i = 0; i < *count; ++i) {
        auto buffer = sample.get_buffer_by_index(i);
        if (!buffer) return std::unexpected(buffer.error());
        // A null entry is reported as kPointer rather than dereferenced.
        if (!*buffer) return fail(hresult::kPointer);
        auto locked = (*buffer)->lock();
        if (!locked) return std::unexpected(locked.error());
        out.insert(out.end(), locked->data, locked->data + locked->current_length);
        (void)(*buffer)->unlock();
    }
    return out;
}

std::shared_ptr<MemoryMediaType> copy_media_type(MediaType& type) {
    auto copy = std::make_shared<MemoryMediaType>();
    // A store of this layer's own kind is copied whole, every key with its type.
    if (auto* store = dynamic_cast<AttributeStore*>(&type)) {
        copy->copy_all_from(*store);
        return copy;
    }
    // A type of another kind: copy the keys a video type carries.
    for (Attribute key : {Attribute::MF_MT_MAJOR_TYPE, Attribute::MF_MT_SUBTYPE}) {
        // Keys the source lacks or holds under another type are skipped silently; blob keys such
        // as the sequence header are not carried over on this path.
        if (auto v = type.get_guid(key)) (void)copy->set_guid(key, *v);
    }
    for (Attribute key : {Attribute::MF_MT_AVG_BITRATE, Attribute::MF_MT_INTERLACE_MODE, Attribute::MF_MT_MPEG2_PROFILE}) {
        if (auto v = type.get_uint32(key)) (void)copy->set_uint32(key, *v);
    }
    for (Attribute key : {Attribute::MF_MT_FRAME_SIZE, Attribute::MF_MT_FRAME_RATE, Attribute::MF_MT_PIXEL_ASPECT_RATIO}) {
        if (auto v = type.get_uint64(key)) (void)copy->set_uint64(key, *v);
    }
    return copy;
}

}  // namespace platform::mf
