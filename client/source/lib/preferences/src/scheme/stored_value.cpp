// The stored form of preference values: kinds, texts and the round trip between them.
#include "preferences/scheme/stored_value.hpp"

#include <array>
#include <charconv>
#include <cmath>

#include "cstdrq/zstring_view.hpp"

namespace preferences::factory {

namespace {

// Turns a preference value held in a std::any into a kind and a text, and back again. Encoding
// first refuses what has no stored form, then decodes its own text and compares the result with
// the input, so a StoredValue comes out only if it gives the value back. sameStoredValue makes
// that comparison, looking past the type that holds a text. needsKindName uses the same decoding
// and comparison to tell whether a text can stand without its kind.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The text a value holds in any of its text forms; false for a value that is no text.
bool textOf(const std::any& value, std::string_view& out) {
    if (const auto* text = std::any_cast<std::string>(&value))
        out = *text;
    else if (const auto* view = std::any_cast<std::string_view>(&value))
        out = *view;
    else if (const auto* zview = std::any_cast<ZQ::zstring_view>(&value))
        out = std::string_view(*zview);
    else
        return false;
    return true;
}

// The kind of a held value; IT_UNKNOWN for a value of a type no preference holds (which
// typeOfValue takes for a text).
ItemTypes kindOf(const std::any& value) {
    std::string_view text;
    if (textOf(value, text))
        return IT_STRING;
    const ItemTypes kind = typeOfValue(value);
    return kind == IT_STRING ? IT_UNKNOWN : kind;
}

// Four components in their shortest exact form, so the vector reads back bit for bit.
std::string vector4Text(const Vector4& vector) {
    std::string text;
    for (int i = 0; i < 4; ++i) {
        std::array<char, 32> buffer{};
        const auto written = std::to_chars(buffer.data(), buffer.data() + buffer.size(), vector[i]);
        if (i != 0)
            text += ' ';
        // to_chars writes no terminator, so the end it returns bounds the copy. Components 1, 0.5,
        // 0 and -2 give "1 0.5 0 -2".
        text.append(buffer.data(), written.ptr);
    }
    return text;
}

} // namespace

bool isStoredKind(ItemTypes kind) {
    return isBasicType(kind) || kind == IT_VECTOR4 || (isVectorType(kind) && kind != IT_VECTOR);
}

ItemTypes storedKindNamed(std::string_view name) {
    // The name is upper-cased first, so its letter case makes no difference.
    const ItemTypes kind = TypeNameSearchEngine::instance().getType(toUpperCopy(std::string(name).c_str()));
    return isStoredKind(kind) ? kind : IT_UNKNOWN;
}

std::any ownedValue(const std::any& value) {
    std::string_view text;
    // A view would dangle once its buffer ends, so its characters are copied; a std::string
    // already owns them and falls through to the plain return.
    if (value.type() != typeid(std::string) && textOf(value, text))
        return std::string(text);
    if (const auto* real = std::any_cast<float>(&value))
        return static_cast<double>(*real);
    return value;
}

std::optional<StoredValue> encodeStoredValue(const std::any& value, std::string& reason) {
    const ItemTypes kind = kindOf(value);
    if (!isStoredKind(kind)) {
        reason = kind == IT_VECTOR ? "an untyped array, which a stored file cannot tell from a typed one"
                 : kind == IT_MAP  ? "a map descriptor, which a stored file does not hold"
                                   : "a value of a type that no preference holds";
        return std::nullopt;
    }
    if (!isStorableValue(value, reason))
        return std::nullopt;
    StoredValue stored{kind, std::string()};
    // Components are checked before the text is made, because to_chars would write an infinity or
    // a NaN as a word.
    if (const auto* vector = std::any_cast<Vector4>(&value)) {
        for (int i = 0; i < 4; ++i) {
            if (!std::isfinite((*vector)[i])) {
                reason = "a four-component vector with a component that is not finite";
                return std::nullopt;
            }
        }
        stored.text = vector4Text(*vector);
    } else {
        stored.text = valueToText(value);
    }
    // The decoding below returns a text as it is given, so the round trip would not catch outer
    // blanks. "a b" passes here and " a" is refused.
    if (kind == IT_STRING && !stored.text.empty() && (isBlank(stored.text.front()) || isBlank(stored.text.back()))) {
        reason = "a text with blanks around it, which a stored file does not keep";
        return std::nullopt;
    }
    if (!sameStoredValue(decodeStoredValue(stored.text, kind), value)) {
        reason = "a value that its stored text '" + stored.text + "' does not give back";
        return std::nullopt;
    }
    return stored;
}

// The subtraction holds only while the map entry kinds keep the order of the basic kinds, which
// start at zero: IT_MAP_STRING becomes kind 0.
std::any decodeStoredValue(std::string_view text, ItemTypes kind) {
    // A map entry's type reads as the basic kind it holds.
    if (kind >= IT_MAP_STRING && kind <= IT_MAP_BOOLEAN)
        kind = static_cast<ItemTypes>(kind - IT_MAP_STRING);
    switch (kind) {
    case IT_STRING:
        return std::string(text);
    case IT_VECTOR4:
        return textToVector4(text);
    default:
        return storedTextToValue(text, kind);
    }
}

bool needsKindName(const StoredValue& stored, const std::any& value, ItemTypes unnamedKind) {
    if (isVectorType(stored.kind) || stored.text.empty())
        return true;
    // With no kind given by the context, the text has to lead to the right kind by itself. A text
    // value "12" needs its kind named if the guess reads a number.
    const ItemTypes reading = unnamedKind == IT_UNKNOWN ? guessTypeFromText(stored.text) : unnamedKind;
    return !sameStoredValue(decodeStoredValue(stored.text, reading), value);
}

bool sameStoredText(const std::any& a, const std::any& b) {
    std::string reason;
    const std::optional<StoredValue> left = encodeStoredValue(a, reason);
    const std::optional<StoredValue> right = encodeStoredValue(b, reason);
    if (left && right)
        return left->kind == right->kind && left->text == right->text;
    // Two values without a stored form are compared directly; one with and one without always
    // differ.
    return !left && !right && isEqual(a, b);
}

bool sameStoredValue(const std::any& a, const std::any& b) {
    if (!a.has_value() || !b.has_value())
        return a.has_value() == b.has_value();
    double left = 0.0;
    double right = 0.0;
    // Numbers are compared as doubles before any type check, so the types holding them need not
    // match.
    if (realOf(a, left) && realOf(b, right))
        return isEqual(left, right);
    std::string_view leftText;
    std::string_view rightText;
    const bool leftIsText = textOf(a, leftText);
    const bool rightIsText = textOf(b, rightText);
    // A text equals only another text, never a value that merely prints alike.
    if (leftIsText || rightIsText)
        return leftIsText && rightIsText && leftText == rightText;
    return a.type() == b.type() && isEqual(a, b);
}

} // namespace preferences::factory
