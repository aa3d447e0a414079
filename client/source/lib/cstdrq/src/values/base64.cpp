/*
 * Converts bytes to Base64 text and back, with '=' as padding. Both decoders look characters up in
 * a table computed at compile time from the alphabet encode uses, so the two directions cannot
 * drift apart. The string decoder insists on a length in whole groups of four and reports a bad
 * character; the buffer decoder takes any length and stops quietly at the first character it
 * cannot use.
 */
#include "cstdrq/base64.hpp"

#include <array>
#include <cstdint>

#include "xj/logger.hpp"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The inverse of the alphabet; -1 for every other byte, '=' included.
constexpr std::array<int8_t, 256> makeInverse() {
    std::array<int8_t, 256> inverse{};
    inverse.fill(-1);
    for (int i = 0; i < 64; ++i)
        inverse[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    return inverse;
}
constexpr std::array<int8_t, 256> kInverse = makeInverse();

// The cast keeps bytes above 127 from becoming negative indexes where char is signed.
int sextet(char c) { return kInverse[static_cast<unsigned char>(c)]; }

} // namespace

namespace Base64 {

// Three bytes become four characters; absent bytes count as zero and their places become '='. For
// "Ma" (0x4D, 0x61) the sextets are 19, 22 and 4, giving "TWE=".
std::string encode(const void* data, size_t length) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    std::string out;
    out.reserve(4 * length / 3 + 3);
    for (size_t i = 0; i < length; i += 3) {
        const bool hasB1 = i + 1 < length;
        const bool hasB2 = i + 2 < length;
        const uint8_t b0 = bytes[i];
        const uint8_t b1 = hasB1 ? bytes[i + 1] : 0;
        const uint8_t b2 = hasB2 ? bytes[i + 2] : 0;
        out += kAlphabet[b0 >> 2];
        out += kAlphabet[((b0 & 3) << 4) | (b1 >> 4)];
        out += hasB1 ? kAlphabet[((b1 & 15) << 2) | (b2 >> 6)] : '=';
        out += hasB2 ? kAlphabet[b2 & 63] : '=';
    }
    return out;
}

// A length that is not a multiple of four leaves out untouched, but a bad character leaves in it
// the bytes decoded so far, so use out only after true.
bool decode(const std::string& in, std::string& out) {
    if (in.size() % 4 != 0)
        return false;
    out.clear();
    out.reserve((in.size() + 3) / 4 * 3);
    for (size_t i = 0; i < in.size(); i += 4) {
        const int s0 = sextet(in[i]);
        const int s1 = sextet(in[i + 1]);
        if (s0 < 0 || s1 < 0)
            return false;
        out += static_cast<char>((s0 << 2) | (s1 >> 4));
        if (in[i + 2] == '=')
            return true;
        const int s2 = sextet(in[i + 2]);
        if (s2 < 0)
            return false;
        out += static_cast<char>(((s1 & 15) << 4) | (s2 >> 2));
        if (in[i + 3] == '=')
            return true;
        const int s3 = sextet(in[i + 3]);
        if (s3 < 0)
            return false;
        out += static_cast<char>(((s2 & 3) << 6) | s3);
    }
    return true;
}

int decode(const std::string& in, char* out, size_t outSize) {
    // Compares with the text's length, not the decoded one: "TWFu" needs a buffer of 4 though 3
    // bytes are written. No terminating zero is added; the returned count is the length.
    if (in.size() > outSize) {
        ZQ::LogSourceLoc site;
        site.category = "CStdRQ";
        ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR,
                       "Base64::decode - destination buffer not large enough\n");
        return -1;
    }
    // At most three bytes come from every four characters, so the output fits the buffer.
    size_t written = 0;
    std::array<int, 4> group{};
    for (size_t i = 0; i < in.size(); i += 4) {
        size_t have = 0;
        while (have < 4 && i + have < in.size()) {
            const int s = sextet(in[i + have]);
            if (s < 0)
                break; // '=' or a character outside the alphabet ends the text
            group[have++] = s;
        }
        // A last group of two or three characters gives one or two bytes, so unpadded text decodes
        // too; a lone character holds only six bits and gives nothing.
        if (have >= 2)
            out[written++] = static_cast<char>((group[0] << 2) | (group[1] >> 4));
        if (have >= 3)
            out[written++] = static_cast<char>(((group[1] & 15) << 4) | (group[2] >> 2));
        if (have == 4)
            out[written++] = static_cast<char>(((group[2] & 3) << 6) | group[3]);
        if (have < 4)
            break;
    }
    return static_cast<int>(written);
}

} // namespace Base64
