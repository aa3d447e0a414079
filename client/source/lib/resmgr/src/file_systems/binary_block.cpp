#include "resmgr/binary_block.hpp"

#include <algorithm>
#include <cstring>
#include <new>

#include "cstdrq/rq_assert.hpp"
#include "resmgr_log.hpp"

namespace {

// The global array allocation; an owning block of length 0 still gets a distinct allocation.
char* allocateBytes(int64_t length) {
    if (length < 0) {
        return nullptr;
    }
    return static_cast<char*>(::operator new[](static_cast<size_t>(length), std::nothrow));
}

} // namespace

BinaryBlock::BinaryBlock(const void* data, int64_t length, std::string_view /*tag*/, Owner owner) {
    if (owner) {
        pOwner_ = std::move(owner);
        if (length < 0) {
            resmgr::detail::logResMgr(ZQ::LogLevel::ERROR, "BinaryBlock: Failed to alloc {} bytes\n", length);
            return;
        }
        data_ = static_cast<char*>(const_cast<void*>(data));
        len_ = length;
        return;
    }
    data_ = allocateBytes(length);
    if (data_ == nullptr) {
        if (length != 0) {
            resmgr::detail::logResMgr(ZQ::LogLevel::ERROR, "BinaryBlock: Failed to alloc {} bytes\n", length);
        }
        return;
    }
    len_ = length;
    if (data != nullptr && length > 0) {
        std::memcpy(data_, data, static_cast<size_t>(length));
    }
}

BinaryBlock::BinaryBlock(std::istream& stream, int64_t length, std::string_view /*tag*/) {
    data_ = allocateBytes(length);
    if (data_ == nullptr) {
        if (length > 0) {
            resmgr::detail::logResMgr(ZQ::LogLevel::ERROR,
                                      "BinaryBlock: Failed to alloc {} bytes (creating from stream)\n", length);
        }
        return;
    }

    // What the stream still holds from its current position. A stream that cannot tell its
    // position is asked for the whole length; the count it delivers decides either way.
    int64_t wanted = length;
    const std::istream::pos_type here = stream.tellg();
    if (here != std::istream::pos_type(-1)) {
        stream.seekg(0, std::ios::end);
        const std::istream::pos_type end = stream.tellg();
        stream.seekg(here);
        if (end != std::istream::pos_type(-1)) {
            wanted = std::clamp<int64_t>(static_cast<int64_t>(end - here), 0, length);
        } else {
            stream.clear();
            stream.seekg(here);
        }
    }

    int64_t delivered = 0;
    if (wanted > 0 && stream) {
        stream.read(data_, static_cast<std::streamsize>(wanted));
        delivered = static_cast<int64_t>(stream.gcount());
    }
    if (delivered < length) {
        std::memset(data_ + delivered, 0, static_cast<size_t>(length - delivered));
    }
    len_ = delivered;
}

BinaryBlock::~BinaryBlock() {
    if (!pOwner_) {
        ::operator delete[](data_);
    }
    data_ = nullptr;
    pOwner_ = Owner();
}

int BinaryBlock::compare(const BinaryBlock& other) const {
    if (data_ == nullptr && other.data_ == nullptr) {
        return 0;
    }
    if (len_ < other.len_) {
        return -1;
    }
    if (len_ > other.len_) {
        return 1;
    }
    RQ_ASSERT_DEV(this->len_ >= 0);
    if (len_ == 0) {
        return 0;
    }
    // Equal non-zero lengths where only one side has bytes: the side without bytes sorts first.
    if (data_ == nullptr || other.data_ == nullptr) {
        return data_ == nullptr ? -1 : 1;
    }
    return std::memcmp(data_, other.data_, static_cast<size_t>(len_));
}
