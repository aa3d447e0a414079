// Making a StringID of a text read from outside data (a name or identifier in a file). The string
// storage keeps texts of at most MAX_STRING_ID_LENGTH bytes and refuses a longer one with an
// ERROR of its own; callers holding outside data go through `tryMakeStringId`, which refuses such
// a text without a word and leaves the report of that failure to them.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "resmgr/identifiers.hpp"
#include "resmgr/resmgr_identifier_operations.hpp"
#include "resmgr/zqresource.hpp"

namespace resmgr {

// The longest text that is turned into a StringID: a page keeps it with its terminating zero.
inline constexpr std::size_t MAX_STRING_ID_LENGTH = StringIdStorage::MAX_TEXT_LENGTH;

// The StringID of the text, kept as by `makeStringId`, so that getString gives it back: empty,
// with nothing stored and nothing logged, when the text is longer than MAX_STRING_ID_LENGTH bytes;
// empty after the storage's ERROR when it cannot keep the text (another text holds the
// identifier, or its map has no room).
[[nodiscard]] inline std::optional<StringID> tryMakeStringId(std::string_view text) {
    if (text.size() > MAX_STRING_ID_LENGTH) {
        return std::nullopt;
    }
    return makeStringId(text.data(), text.size());
}

} // namespace resmgr
