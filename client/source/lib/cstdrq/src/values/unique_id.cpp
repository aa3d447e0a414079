/*
 * Makes, parses, prints, orders and streams identifiers of four 32-bit words. Their text is four
 * hexadecimal words separated by dots, and the constructor, init, isUniqueID and fromString share
 * one parser for it. fromString reports failure only by its result, while the constructor and init
 * log an ERROR instead.
 */
#include "cstdrq/unique_id.hpp"

#include <array>
#include <cstring>

#include <fmt/format.h>

#include "cstdrq/rq_assert.hpp"
#include "platform/guid.hpp"
#include "platform/hex_digit.hpp"
#include "xj/logger.hpp"

namespace {

// One word: one or more hexadecimal digits from the start of the piece, the rest ignored; a
// value past 32 bits fails.
bool parseWord(std::string_view piece, uint32_t& out) {
    // 64 bits wide, so a value past 32 bits is seen before it can wrap; leading zeros do not count
    // against it, and "000000001" is 1.
    uint64_t value = 0;
    size_t digits = 0;
    for (const char c : piece) {
        const int v = platform::hexDigit(c);
        if (v < 0)
            break;
        value = value * 16 + static_cast<uint64_t>(v);
        if (value > 0xFFFFFFFFu)
            return false;
        ++digits;
    }
    if (digits == 0)
        return false;
    out = static_cast<uint32_t>(value);
    return true;
}

// On failure the words may be partly filled, so callers pass a local array. "1.2.3" fails because
// the text ends at the third word, while "1.2.3.4.5" gives 1, 2, 3 and 4.
bool parse(const std::string& text, std::array<uint32_t, 4>& words) {
    std::string_view rest(text);
    for (size_t i = 0; i < words.size(); ++i) {
        const size_t dot = rest.find('.');
        const std::string_view piece = rest.substr(0, dot);
        if (!parseWord(piece, words[i]))
            return false;
        if (dot == std::string_view::npos) {
            return i + 1 == words.size();
        }
        rest.remove_prefix(dot + 1);
    }
    return true; // pieces after the fourth are ignored
}

void logParseError(const std::string& text) {
    ZQ::LogSourceLoc site;
    site.category = "CStdRQ";
    ZQ::logPrintf(getAppLogger(), site, ZQ::LogLevel::ERROR, "Error parsing UniqueID : %s\n", text);
}

} // namespace

UniqueID::UniqueID(const std::string& text) {
    if (!text.empty() && !fromString(text, *this))
        logParseError(text);
}

UniqueID UniqueID::generate() {
    std::array<uint8_t, 16> guid{};
    if (!platform::createGuid(guid))
        CRITICAL_MSG("Couldn't create GUID");
    // The GUID's bytes as four words in memory order.
    std::array<uint32_t, 4> words{};
    std::memcpy(words.data(), guid.data(), guid.size());
    return UniqueID(words[0], words[1], words[2], words[3]);
}

// Empty or unreadable text leaves the id as it was, since fromString writes only on success; empty
// text is not logged.
void UniqueID::init(const std::string& text) {
    if (!text.empty() && !fromString(text, *this))
        logParseError(text);
}

bool UniqueID::isUniqueID(const std::string& text) {
    std::array<uint32_t, 4> words{};
    return parse(text, words);
}

bool UniqueID::fromString(const std::string& text, UniqueID& out) {
    std::array<uint32_t, 4> words{};
    if (!parse(text, words))
        return false;
    out = UniqueID(words[0], words[1], words[2], words[3]);
    return true;
}

// Eight padded digits per word give a fixed 35 characters, which fromString reads back to the same
// id.
std::string UniqueID::toString() const { return fmt::format("{:08X}.{:08X}.{:08X}.{:08X}", m_a, m_b, m_c, m_d); }

std::string UniqueID::toString(const UniqueID& id) { return id.toString(); }

// The first differing word decides, which is also the order of the toString texts.
bool UniqueID::operator<(const UniqueID& other) const {
    if (m_a != other.m_a)
        return m_a < other.m_a;
    if (m_b != other.m_b)
        return m_b < other.m_b;
    if (m_c != other.m_c)
        return m_c < other.m_c;
    return m_d < other.m_d;
}

std::ostream& operator<<(std::ostream& stream, const UniqueID& id) {
    // Sixteen raw bytes in the machine's own byte order, not the text form.
    for (const uint32_t word : {id.getA(), id.getB(), id.getC(), id.getD()})
        stream.write(reinterpret_cast<const char*>(&word), sizeof(word));
    return stream;
}

std::istream& operator>>(std::istream& stream, UniqueID& id) {
    std::array<uint32_t, 4> words{};
    for (uint32_t& word : words)
        stream.read(reinterpret_cast<char*>(&word), sizeof(word));
    // Assigned only after all four words were read, so a short stream leaves id unchanged.
    if (stream)
        id = UniqueID(words[0], words[1], words[2], words[3]);
    return stream;
}
