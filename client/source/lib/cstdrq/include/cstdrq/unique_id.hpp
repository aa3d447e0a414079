// Core values: UniqueID, a 128-bit identifier made from a new GUID, written as four words of
// eight upper-case hexadecimal digits separated by '.'.
#pragma once

#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

class UniqueID {
public:
    // The all-zero id.
    UniqueID() = default;
    UniqueID(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : m_a(a), m_b(b), m_c(c), m_d(d) {}
    // Parses the text; an empty text gives the zero id silently, a text that does not parse logs
    // an ERROR and gives the zero id too.
    explicit UniqueID(const std::string& text);

    // A new id from the system's GUID source; failing to make one is fatal.
    static UniqueID generate();

    // As the text constructor, but an empty or unparsable text leaves the id unchanged.
    void init(const std::string& text);

    static bool isUniqueID(const std::string& text);
    // Parses into `out`, which is written only on success.
    static bool fromString(const std::string& text, UniqueID& out);

    // "{:08X}.{:08X}.{:08X}.{:08X}" of the four words.
    std::string toString() const;
    static std::string toString(const UniqueID& id);

    uint32_t getA() const { return m_a; }
    uint32_t getB() const { return m_b; }
    uint32_t getC() const { return m_c; }
    uint32_t getD() const { return m_d; }

    bool operator==(const UniqueID& other) const = default;
    // Orders by a, then b, then c, then d.
    bool operator<(const UniqueID& other) const;

private:
    uint32_t m_a = 0;
    uint32_t m_b = 0;
    uint32_t m_c = 0;
    uint32_t m_d = 0;
};

// Binary stream forms: the four words in order, four raw bytes each.
std::ostream& operator<<(std::ostream& stream, const UniqueID& id);
std::istream& operator>>(std::istream& stream, UniqueID& id);
