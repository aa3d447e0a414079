// Core values: MD5, the cryptography library's MD5 digest behind a small object, and its 16-byte
// Digest with a text form of 32 upper-case hexadecimal characters.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <istream>
#include <ostream>
#include <string>

struct evp_md_ctx_st;

class MD5 {
public:
    struct Digest {
        std::array<uint8_t, 16> bytes{};

        // 32 upper-case hexadecimal characters, high nibble first.
        std::string quote() const;
        // Reads 16 bytes from 32 characters (each worth its code minus '0' below ':' and its code
        // minus 55 otherwise, so upper-case digits give 0 to 15); any other length zeroes the
        // digest and gives false. No character is refused.
        bool unquote(const std::string& text);

        bool operator==(const Digest& other) const = default;
    };

    // Starts a new digest.
    MD5();
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    // Adds bytes to an open digest; a finished one takes nothing more.
    void append(const void* data, size_t length);
    // Finishes the digest into `out` on the first call; every later call gives the same digest.
    void getDigest(Digest& out);

private:
    enum class State : uint8_t { Open, Finished };

    evp_md_ctx_st* m_context;
    State m_state = State::Open;
    Digest m_digest;
};

// Binary stream forms: the 16 digest bytes as one block.
std::ostream& operator<<(std::ostream& stream, const MD5::Digest& digest);
std::istream& operator>>(std::istream& stream, MD5::Digest& digest);
