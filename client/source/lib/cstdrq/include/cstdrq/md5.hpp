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

    // Starts a new digest. The cryptography library may refuse it (a configuration that offers no
    // MD5, as on a FIPS-mode system, or no memory): the digest is then failed from the start.
    MD5();
    ~MD5();
    MD5(const MD5&) = delete;
    MD5& operator=(const MD5&) = delete;

    // Adds bytes to an open digest; a finished or failed one takes nothing more. A step the
    // library refuses fails the digest.
    void append(const void* data, size_t length);
    // Finishes the digest into `out` on the first call and gives true; every later call gives the
    // same digest. A failed digest (at its start, at a step or at its finish) gives false and a
    // zeroed `out`, every time: no caller can take a digest that was never made for one.
    [[nodiscard]] bool getDigest(Digest& out);
    // Why the digest failed: the step and the library's reason, e.g. "start: unsupported" ("" while
    // it has not failed).
    std::string failure() const;

private:
    enum class State : uint8_t { Open, Finished, Failed };

    // Moves the digest to Failed for good: the context is let go and the digest zeroed.
    void fail(const char* step);

    evp_md_ctx_st* m_context;
    State m_state = State::Open;
    Digest m_digest;
    const char* m_failedStep = "";
    const char* m_failureReason = "";
};

// Binary stream forms: the 16 digest bytes as one block.
std::ostream& operator<<(std::ostream& stream, const MD5::Digest& digest);
std::istream& operator>>(std::istream& stream, MD5::Digest& digest);
