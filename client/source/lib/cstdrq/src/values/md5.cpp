#include "cstdrq/md5.hpp"

#include <openssl/evp.h>

#include "cstdrq/rq_assert.hpp"

MD5::MD5() : m_context(EVP_MD_CTX_new()) {
    RQ_ASSERT(m_context != nullptr && EVP_DigestInit_ex(m_context, EVP_md5(), nullptr) == 1);
}

MD5::~MD5() { EVP_MD_CTX_free(m_context); }

void MD5::append(const void* data, size_t length) {
    switch (m_state) {
    case State::Open:
        if (length != 0)
            EVP_DigestUpdate(m_context, data, length);
        return;
    case State::Finished:
        return;
    }
}

void MD5::getDigest(Digest& out) {
    switch (m_state) {
    case State::Open: {
        unsigned int length = 0;
        EVP_DigestFinal_ex(m_context, m_digest.bytes.data(), &length);
        m_state = State::Finished;
        break;
    }
    case State::Finished:
        break;
    }
    out = m_digest;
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
    if (text.size() != bytes.size() * 2) {
        bytes.fill(0);
        return false;
    }
    auto value = [](char c) {
        const int code = static_cast<unsigned char>(c);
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

std::istream& operator>>(std::istream& stream, MD5::Digest& digest) {
    return stream.read(reinterpret_cast<char*>(digest.bytes.data()), static_cast<std::streamsize>(digest.bytes.size()));
}
