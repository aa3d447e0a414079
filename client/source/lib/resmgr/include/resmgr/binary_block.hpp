// Resource manager: BinaryBlock, the reference-counted unit of raw bytes.
//
// A block either owns its bytes or borrows a window of bytes that another reference-counted
// object (as a rule a parent block) owns; the borrowing block keeps that owner alive. Files are
// read whole into blocks, binary sections hand out borrowing sub-blocks of their container, and
// writers fill new owning blocks before they share them.
#pragma once

#include <cstdint>
#include <istream>
#include <string_view>

#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"

class BinaryBlock;
using BinaryBlockPtr = SmartPointer<BinaryBlock>;

class BinaryBlock : public SafeReferenceCountBase<StandardDeleter> {
public:
    // The object that keeps borrowed bytes alive (in practice another BinaryBlock).
    using Owner = SmartPointer<SafeReferenceCountBase<StandardDeleter>>;

    // With an owner: borrows `length` bytes at `data` and takes over the owner reference.
    // Without one: allocates `length` bytes and copies them from `data` when it is not null
    // (null leaves them for the creator to fill). A failed allocation, or a negative length,
    // logs an ERROR and leaves the block empty: length 0 and null data.
    // `tag` names the creating site's purpose; the block neither stores nor uses it.
    BinaryBlock(const void* data, int64_t length, std::string_view tag, Owner owner = Owner());

    // Owning block with up to `length` bytes read from the stream's current position. The
    // length becomes the count the stream delivered; the rest of the allocation is zeroed.
    BinaryBlock(std::istream& stream, int64_t length, std::string_view tag);

    ~BinaryBlock() override;

    BinaryBlock(const BinaryBlock&) = delete;
    BinaryBlock& operator=(const BinaryBlock&) = delete;

    char* data() { return data_; }
    const char* data() const { return data_; }
    const char* cdata() const { return data_; }
    int64_t len() const { return len_; }

    // Null only after a failed allocation or for a borrowing block given no data; an owning
    // block of length 0 still has data, so this tells a failed read from an empty one.
    bool hasData() const { return data_ != nullptr; }

    // Shorter block first; equal lengths compare their bytes as unsigned values.
    int compare(const BinaryBlock& other) const;

private:
    char* data_ = nullptr;
    int64_t len_ = 0;
    Owner pOwner_;
};
