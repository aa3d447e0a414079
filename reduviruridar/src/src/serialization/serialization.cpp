/*
 * Writes and reads the basic parts of the binary format: a header of magic and version, numbers,
 * flags and counted texts. The Serializer writes the header when it is built and the Deserializer
 * checks it when it is built, so values may follow directly in both. Pointers between objects are
 * settled later: objects and fixups are collected under ids while reading, and resolveFixups joins
 * them at the end.
 */
#include "reduviruridar/serialization/serialization.hpp"

#include <limits>

namespace XJ::Serialization {

// The result of the write is dropped, so a caller with a small buffer has to check the stream's
// size, as serializeClientRequest does.
Serializer::Serializer(std::uint32_t version, IWriteStream& stream) : version_(version), stream_(&stream) {
    const std::uint32_t header[2] = {kStreamMagic, version_};
    stream_->write(header, sizeof(header));
}

// A 4-byte count, then the bytes without a terminator: "abc" takes 7 bytes. The limit is tested
// first because the cast would cut a longer size down silently.
bool Serializer::writeText(std::string_view text) {
    if (text.size() > std::numeric_limits<std::uint32_t>::max())
        return false;
    const auto count = static_cast<std::uint32_t>(text.size());
    return writeBytes(&count, sizeof(count)) && writeBytes(text.data(), count);
}

// version_ is set only after the magic matched and the version was read in full; otherwise it
// keeps its initial value.
Deserializer::Deserializer(IReadStream& stream) : stream_(&stream) {
    std::uint32_t magic = 0;
    if (stream_->read(&magic, sizeof(magic)) && magic == kStreamMagic) {
        std::uint32_t version = 0;
        if (stream_->read(&version, sizeof(version)))
            version_ = version;
    }
}

// Numbers take 8 bytes in the stream, of which the low 32 bits are kept; the upper half is dropped
// without a check.
bool Deserializer::readWord(std::uint32_t& low) {
    XJ_ASSERT(isValid());
    std::uint64_t word = 0;
    if (!stream_->read(&word, sizeof(word)))
        return false;
    low = static_cast<std::uint32_t>(word);
    return true;
}

bool Deserializer::readValue(bool& value) {
    XJ_ASSERT(isValid());
    std::uint8_t byte = 0;
    if (!stream_->read(&byte, 1))
        return false;
    value = byte != 0;
    return true;
}

bool Deserializer::readValue(std::int32_t& value) {
    std::uint32_t low = 0;
    if (!readWord(low))
        return false;
    // The bits are kept, so a low half of 0xFFFFFFFF gives -1.
    value = static_cast<std::int32_t>(low);
    return true;
}

bool Deserializer::readRawStreamData(std::string& value) {
    XJ_ASSERT(isValid());
    std::uint32_t count = 0;
    if (!stream_->read(&count, sizeof(count)))
        return false;
    if (count == 0) {
        value.clear();
        return true;
    }
    // Acquiring before assigning proves that the bytes exist: a count of 4 billion in a 20-byte
    // message fails here, before memory is requested for it, and value is unchanged.
    const std::uint8_t* bytes = nullptr;
    if (!stream_->acquire(bytes, count))
        return false;
    value.assign(reinterpret_cast<const char*>(bytes), count);
    return true;
}

// Entered in both maps because either kind of fixup may ask for the id, before or after this call.
void Deserializer::registerObject(std::uint64_t id, void* address) {
    if (!pointerFixups_)
        pointerFixups_ = std::make_unique<std::unordered_map<std::uint64_t, PointerPatch>>();
    if (!callbackFixups_)
        callbackFixups_ = std::make_unique<std::unordered_map<std::uint64_t, CallbackPatch>>();
    (*pointerFixups_)[id].concreteAddr_ = address;
    (*callbackFixups_)[id].concreteAddr_ = address;
}

// The slot's address is kept until resolveFixups writes through it, so the object that holds it
// must not move or die before then.
void Deserializer::addPointerFixup(std::uint64_t id, void** slot) {
    if (!pointerFixups_)
        pointerFixups_ = std::make_unique<std::unordered_map<std::uint64_t, PointerPatch>>();
    (*pointerFixups_)[id].slots.push_back(slot);
}

void Deserializer::addCallbackFixup(std::uint64_t id, std::function<void(void*)> callback) {
    if (!callbackFixups_)
        callbackFixups_ = std::make_unique<std::unordered_map<std::uint64_t, CallbackPatch>>();
    (*callbackFixups_)[id].callbacks.push_back(std::move(callback));
}

// To be called once all objects are registered: an id with waiting slots or callbacks but no
// address fails the assertion. Pointers are patched before callbacks run, so a callback sees them
// filled in. Clearing the maps keeps a second call from repeating the work.
void Deserializer::resolveFixups() {
    if (pointerFixups_) {
        for (auto& [id, patch] : *pointerFixups_) {
            if (patch.slots.empty())
                continue;
            XJ_ASSERT(patch.concreteAddr_ != nullptr);
            for (void** slot : patch.slots)
                *slot = patch.concreteAddr_;
        }
        pointerFixups_->clear();
    }
    if (callbackFixups_) {
        for (auto& [id, patch] : *callbackFixups_) {
            if (patch.callbacks.empty())
                continue;
            XJ_ASSERT(patch.concreteAddr_ != nullptr);
            for (const auto& callback : patch.callbacks)
                callback(patch.concreteAddr_);
        }
        callbackFixups_->clear();
    }
}

} // namespace XJ::Serialization
