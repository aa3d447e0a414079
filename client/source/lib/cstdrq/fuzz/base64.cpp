// Fuzz harness of the Base64 decoders: the strict decoder into a string and the lenient decoder
// into a buffer exactly as long as the text; whatever decodes strictly encodes back to text that
// decodes to the same bytes, and both decoders agree on text that the encoder made.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "cstdrq/base64.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    std::vector<char> buffer(size);
    const int written = Base64::decode(text, buffer.data(), buffer.size());
    if (written < 0 || static_cast<std::size_t>(written) > size)
        std::abort(); // a buffer as long as the text always holds what it decodes to

    std::string strict;
    if (Base64::decode(text, strict)) {
        const std::string again = Base64::encode(strict.data(), strict.size());
        std::string reread;
        if (!Base64::decode(again, reread) || reread != strict)
            std::abort();
    }

    const std::string encoded = Base64::encode(data, size);
    std::string decoded;
    std::vector<char> lenient(encoded.size());
    const int count = Base64::decode(encoded, lenient.data(), lenient.size());
    if (!Base64::decode(encoded, decoded) || decoded != text || count != static_cast<int>(size) ||
        std::string(lenient.data(), static_cast<std::size_t>(count)) != text)
        std::abort();
    return 0;
}
