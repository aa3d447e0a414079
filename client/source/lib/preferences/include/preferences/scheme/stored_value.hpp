// The stored form of preference values: the one table of the value kinds a preferences file
// carries, each with the name its "type" attribute holds, the text a value of it is written as and
// the value such a text reads back as.
//
// The item setter, the writer and the reader all go through it: the setter stores only a value
// whose stored form reads back as that value, the writer names the kind wherever the text alone
// would read back as another value, and the reader honours the name it finds. So every value an
// item takes is the value a save writes and a load gives back.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <string_view>

#include "preferences/scheme/factory_common.hpp"

namespace preferences::factory {

// A value as a stored file holds it.
struct StoredValue {
    ItemTypes kind = IT_STRING; // one of the stored kinds (isStoredKind)
    std::string text;
};

// The kinds a stored file carries: the basic values, the four-component vector and the typed
// arrays. An untyped array and a map descriptor are not among them.
bool isStoredKind(ItemTypes kind);
// The stored kind the "type" attribute text names (any letter case), or IT_UNKNOWN.
ItemTypes storedKindNamed(std::string_view name);

// The held form the setter keeps of a value, the form a stored file gives back: a text view becomes
// the text it shows, so an item never points at text it does not own, and a single-precision real
// the double every reader makes of a real.
std::any ownedValue(const std::any& value);

// The stored form of a value that is not empty, or nothing with the reason when a file cannot
// carry it as it is: a value of no stored kind, a text with a zero character or with blanks around
// it, a real that its text (single precision, four decimals) does not give back, an array word
// that is empty or holds white space.
std::optional<StoredValue> encodeStoredValue(const std::any& value, std::string& reason);
// The value a stored text of the kind reads as (texts and words are read as they stand). An array
// text with a word of another kind is refused with an ERROR and gives an empty value.
std::any decodeStoredValue(std::string_view text, ItemTypes kind);
// Whether a reader that reads an unnamed text as `unnamedKind` (IT_UNKNOWN: by the form of the
// text), and an empty unnamed text as nothing, would read the stored value back as another value;
// then the writer writes the kind's name beside the text. An array always names its kind.
bool needsKindName(const StoredValue& stored, const std::any& value, ItemTypes unnamedKind);

// Whether two values are one value as a stored file holds them: the same stored kind and text (two
// reals a tolerance apart whose texts differ are two values), or, for values of no stored form, the
// same value (isEqual). The setter and the save decide by it whether a value changed.
bool sameStoredText(const std::any& a, const std::any& b);

// The same kind and the same value (isEqual), a real compared by its number whether it is held in
// single or double precision, and a text by its characters whatever view holds it.
bool sameStoredValue(const std::any& a, const std::any& b);

} // namespace preferences::factory
