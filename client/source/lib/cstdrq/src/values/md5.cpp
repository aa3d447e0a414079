/*
 * Computes an MD5 digest piece by piece through OpenSSL's EVP interface, and converts digests to
 * and from hexadecimal text and raw stream bytes. Data goes in through append; the first getDigest
 * closes the calculation and keeps the result for later calls. A failing library call moves the
 * object to Failed for good: append then does nothing, getDigest returns false, and failure()
 * names the step and the reason.
 */
#include "cstdrq/md5.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>

MD5::MD5() : m_context(EVP_MD_CTX_new()) {
    if (m_context == nullptr)
        fail("start (no context)");
    else if (EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) != 1)
        fail("start");
}

MD5::~MD5() { EVP_MD_CTX_free(m_context); }

void MD5::fail(const char* step) {
    // The library's reason is the latest entry of this thread's error queue (a text the library
    // keeps); the queue is emptied so that no later call of the library on this thread reads it as
    // its own. Nothing here allocates: the start may have failed for want of memory.
    const char* reason = ERR_reason_error_string(ERR_peek_last_error());
    ERR_clear_error();
    m_failedStep = step;
    m_failureReason = reason != nullptr ? reason : "no reason given";
    // Freed and set to null here, so that the destructor's own free does nothing.
    EVP_MD_CTX_free(m_context);
    m_context = nullptr;
    m_digest = Digest{};
    m_state = State::Failed;
}

std::string MD5::failure() const {
    switch (m_state) {
    case State::Open:
    case State::Finished:
        return {};
    case State::Failed:
        break;
    }
    return std::string(m_failedStep) + ": " + m_failureReason;
}

void MD5::append(const void* data, size_t length) {
    switch (m_state) {
    case State::Open:
        // An empty piece never reaches the library, so its data pointer may be null.
        if (length != 0 && EVP_DigestUpdate(m_context, data, length) != 1)
            fail("update");
        return;
    case State::Finished:
    case State::Failed:
        return;
    }
}

bool MD5::getDigest(Digest& out) {
    switch (m_state) {
    case State::Open: {
        unsigned int length = 0;
        // The library can finish a context only once per start, so the result is kept in m_digest
        // and the state changes; data appended afterwards is ignored.
        if (EVP_DigestFinal_ex(m_context, m_digest.bytes.data(), &length) != 1 || length != m_digest.bytes.size()) {
            fail("finish");
            break;
        }
        m_state = State::Finished;
        out = m_digest;
        return true;
    }
    case State::Finished:
        out = m_digest;
        return true;
    case State::Failed:
        break;
    }
    out = Digest{};
    return false;
}

std::string MD5::Digest::quote() const {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 15];
    }
    return text;
}

bool MD5::Digest::unquote(const std::string& text) {
    // Two characters per byte are required; any other length zeroes the digest.
    if (text.size() != bytes.size() * 2) {
        bytes.fill(0);
        return false;
    }
    auto value = [](char c) {
        const int code = static_cast<unsigned char>(c);
        // Works on the digits quote writes: '7' is 55 - 48 = 7 and 'B' is 66 - 55 = 11, so "7B"
        // becomes 7 * 16 + 11 = 123.
        return code < 58 ? code - 48 : code - 55;
    };
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((value(text[2 * i]) * 16) | value(text[2 * i + 1]));
    return true;
}

std::ostream& operator<<(std::ostream& stream, const MD5::Digest& digest) {
    return stream.write(reinterpret_cast<const char*>(digest.bytes.data()),
                        static_cast<std::streamsize>(digest.bytes.size()));
}

// Reads raw bytes, not quote's text; a short stream sets failbit after storing the bytes it had.
std::istream& operator>>(std::istream& stream, MD5::Digest& digest) {
    return stream.read(reinterpret_cast<char*>(digest.bytes.data()), static_cast<std::streamsize>(digest.bytes.size()));
}
