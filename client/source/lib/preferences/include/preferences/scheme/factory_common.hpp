// Preference item types and the text forms of preference values.
//
// Every setting of a preferences scheme has an item type id (ItemTypes) and a value held in a
// std::any: a 32-bit int, float, double, bool, text (std::string, std::string_view or
// ZQ::zstring_view), Vector4, a typed array (std::vector of int32_t, float, std::string or bool),
// an untyped array (AnyVector) or a map descriptor (ItemMap). This header converts between such
// values and their texts (reals with four decimals in the "C" locale, arrays as words separated by
// single spaces), works out the type of a value or a text, and compares values the way the scheme
// items and their validators need.
//
// Conversions are lenient: a text that does not fit gives 0, false, an empty value or the text
// itself. The one refusal is an array text whose words are of kinds that cannot be held in one
// array, or that holds a real beyond single precision: it is logged as an ERROR and gives an empty
// value (words that are integers and reals together become an array of floats when every integer
// converts exactly).
#pragma once

#include <any>
#include <cstdint>
#include <string>
#include <string_view>
#include <typeinfo>
#include <unordered_map>
#include <vector>

#include "math/vector4.hpp"

namespace preferences::factory {

// Item type ids. Only IT_STRING to IT_UNKNOWN are item types; IT_COUNT bounds them.
enum ItemTypes : uint64_t {
    IT_STRING = 0,
    IT_INTEGER = 1,
    IT_FLOAT = 2,
    IT_BOOLEAN = 3,
    IT_VECTOR4 = 4,
    IT_VECTOR = 5,
    IT_VECTOR_STRING = 6,
    IT_VECTOR_INTEGER = 7,
    IT_VECTOR_FLOAT = 8,
    IT_VECTOR_BOOLEAN = 9,
    IT_MAP = 10,
    IT_MAP_KEY_STRING = 11,
    IT_MAP_KEY_INTEGER = 12,
    IT_MAP_STRING = 13,
    IT_MAP_INTEGER = 14,
    IT_MAP_FLOAT = 15,
    IT_MAP_BOOLEAN = 16,
    IT_MAP_VALUE = 17,
    IT_CONSTRAINT = 18,
    IT_ENUM = 19,
    IT_UNKNOWN = 20,
    IT_COUNT = 21,
    IT_ERROR = 22,
};

// The descriptor a map item holds: the type ids of its keys and of its values.
struct ItemMap {
    uint64_t first = IT_UNKNOWN;  // key type
    uint64_t second = IT_UNKNOWN; // value type
};

// An untyped array (IT_VECTOR).
using AnyVector = std::vector<std::any>;

// The one process-wide lookup between item type ids and their names. The names of the table,
// their upper-case and their lower-case forms all find the id; a map key or map value id is named
// after the kind it holds ("Map", "String", "Integer", ...).
class TypeNameSearchEngine {
public:
    static const TypeNameSearchEngine& instance();

    // The name of an item type; an id of IT_COUNT or more is a fatal assertion.
    const std::string& getName(ItemTypes value) const;
    // The id registered under exactly that name, or IT_UNKNOWN.
    ItemTypes getType(std::string_view name) const;

private:
    TypeNameSearchEngine();

    std::unordered_map<std::string, ItemTypes> m_nameToType;
    std::unordered_map<uint64_t, std::string> m_typeToName;
};

const std::string& getTypeName(ItemTypes type);
// The element type name of a typed vector id (IT_VECTOR_STRING to IT_VECTOR_BOOLEAN); any other id
// is a fatal assertion.
const std::string& vectorTypeToBasicTypeName(ItemTypes value);

constexpr bool isBasicType(ItemTypes type) { return type <= IT_BOOLEAN; }
constexpr bool isVectorType(ItemTypes type) { return type >= IT_VECTOR && type <= IT_VECTOR_BOOLEAN; }
constexpr bool isMapType(ItemTypes type) { return type >= IT_MAP && type <= IT_MAP_KEY_INTEGER; }
// A basic id gives the map value id that holds it; every other id comes back unchanged.
constexpr ItemTypes basicTypeToMapType(ItemTypes type) {
    return isBasicType(type) ? static_cast<ItemTypes>(type + IT_MAP_STRING) : type;
}

// IT_FLOAT, IT_INTEGER, IT_BOOLEAN or IT_STRING, from the form of the text.
ItemTypes guessTypeFromText(std::string_view text);
// The value of a text read as the given type (see the tables of the conversions).
std::any textToValue(std::string_view text, ItemTypes type);
// The value of a text stored for an item of the given type. A typed array id (IT_VECTOR_STRING to
// IT_VECTOR_BOOLEAN) reads every word as that kind (integers also as reals, exactly), and refuses
// with an ERROR, giving an empty value, a text with a word of another kind; any other id reads as
// textToValue.
std::any storedTextToValue(std::string_view text, ItemTypes type);
// Whether a stored preferences file carries the value as it is. False, with the reason, for a text
// holding a zero character, a real that is not finite or lies beyond single precision, and an array
// of texts with a word that is empty or holds white space (arrays are stored as words).
bool isStorableValue(const std::any& value, std::string& reason);
// One value per word of the text, each of its guessed type.
AnyVector splitToValues(std::string_view text);
// Four numbers and nothing else, or all zero.
Vector4 textToVector4(std::string_view text);
std::string valueToText(const std::any& value);

ItemTypes typeOfValue(const std::any& value);
ItemTypes typeOfVector(const AnyVector& values);
bool allValuesOfType(const AnyVector& values, const std::type_info& type);
// A held float or double as a double; false for any other held type.
bool realOf(const std::any& value, double& out);

// Values of different held types are never equal; reals are equal within 0.0001; NaN is equal to
// nothing.
bool isEqual(const std::any& a, const std::any& b);
// Ints, floats and doubles; mixed types compare as doubles; anything else, and NaN, fails.
bool isGreaterOrEqual(const std::any& value, const std::any& bound);
bool isLessOrEqual(const std::any& value, const std::any& bound);
bool isPositive(const std::any& value);

bool isHexText(std::string_view text);
bool isIntegerText(std::string_view text);
bool isFloatText(std::string_view text);
bool isBooleanText(std::string_view text);
bool textToBool(std::string_view text);
int32_t textToInt(std::string_view text);
uint64_t textToUInt64(std::string_view text);
uint64_t hexTextToUInt64(std::string_view text);
std::string uint64ToHexText(uint64_t value);

// The text before the first separator, which is removed from `text` with it; the empty text, and
// `text` unchanged, when there is no separator.
std::string popToken(std::string& text, char separator);
std::string toUpperCopy(const char* text);
std::string toLowerCopy(const char* text);

} // namespace preferences::factory
