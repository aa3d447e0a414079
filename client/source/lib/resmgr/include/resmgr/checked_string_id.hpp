// Making a StringID of a text read from outside data (a name or identifier in a file). The string
// storage keeps texts of at most MAX_STRING_ID_LENGTH bytes and treats a longer one as a broken
// invariant; callers holding outside data go through `tryMakeStringId`, which refuses such a text
// and leaves the report of the failure to them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "resmgr/identifiers.hpp"
#include "resmgr/resmgr_identifier_operations.hpp"
#include "resmgr/zqresource.hpp"

namespace resmgr {

// The longest text that is turned into a StringID: a page keeps it with its terminating zero.
inline constexpr std::size_t MAX_STRING_ID_LENGTH = StringIdStorage::Page::DATA_SIZE - 2;

// The StringID of the text, kept as by `makeStringId`; empty, with nothing stored, when the text is
// longer than MAX_STRING_ID_LENGTH bytes.
inline std::optional<StringID> tryMakeStringId(std::string_view text) {
    if (text.size() > MAX_STRING_ID_LENGTH) {
        return std::nullopt;
    }
    return makeStringId(text.data(), text.size());
}

// The StringID of the text only when the storage keeps the text, so that getString gives it back:
// empty when the text is longer than MAX_STRING_ID_LENGTH (nothing stored), or after the storage's
// ERROR when its map has no room for the identifier. For callers that write the identifier where
// its text is looked up later.
inline std::optional<StringID> tryKeepStringId(std::string_view text) {
    StringID id;
    if (text.size() > MAX_STRING_ID_LENGTH || !ZQResource::instance().makeStringId(id, text.data(), text.size())) {
        return std::nullopt;
    }
    return id;
}

} // namespace resmgr
