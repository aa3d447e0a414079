// The input of the model compile harness: the files of one model "model", as records of a kind
// byte, a little-endian u32 length and that many bytes (a length past the end takes the rest).
// The seed maker writes its seeds with encode, the harness reads them with decode.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace model_files {

enum Kind : std::uint8_t {
    kMain = 0,        // model.primitives
    kLod = 1,         // lods/model_lod<n>.primitives, n counting from 1
    kFull = 2,        // lods/model_Full.primitives
    kCollision = 3,   // model.collision
    kArmor = 4,       // model.armor
    kArmorVisual = 5, // model.armorvisual
    kKindCount = 6,
};

inline constexpr std::size_t kMaxLods = 4;

struct ModelFiles {
    std::string main;
    std::vector<std::string> lods;
    std::optional<std::string> full, collision, armor, armorVisual;
};

// Kinds are taken modulo kKindCount; a later file of a single kind replaces the earlier one and
// level-of-detail files past kMaxLods are dropped.
inline ModelFiles decode(const std::uint8_t* data, std::size_t size) {
    ModelFiles files;
    std::size_t at = 0;
    while (size - at >= 5) {
        const auto kind = static_cast<Kind>(data[at] % kKindCount);
        const std::size_t length = std::uint32_t{data[at + 1]} | (std::uint32_t{data[at + 2]} << 8) |
                                   (std::uint32_t{data[at + 3]} << 16) | (std::uint32_t{data[at + 4]} << 24);
        at += 5;
        const std::size_t taken = length < size - at ? length : size - at;
        std::string bytes(reinterpret_cast<const char*>(data) + at, taken);
        at += taken;
        switch (kind) {
        case kMain:
            files.main = std::move(bytes);
            break;
        case kLod:
            if (files.lods.size() < kMaxLods) {
                files.lods.push_back(std::move(bytes));
            }
            break;
        case kFull:
            files.full = std::move(bytes);
            break;
        case kCollision:
            files.collision = std::move(bytes);
            break;
        case kArmor:
            files.armor = std::move(bytes);
            break;
        default:
            files.armorVisual = std::move(bytes);
            break;
        }
    }
    return files;
}

inline void appendRecord(std::string& out, Kind kind, const std::string& bytes) {
    out.push_back(static_cast<char>(kind));
    const auto length = static_cast<std::uint32_t>(bytes.size());
    for (int i = 0; i < 4; ++i) {
        out.push_back(static_cast<char>((length >> (8 * i)) & 0xFF));
    }
    out += bytes;
}

inline std::string encode(const ModelFiles& files) {
    std::string out;
    appendRecord(out, kMain, files.main);
    for (const std::string& lod : files.lods) {
        appendRecord(out, kLod, lod);
    }
    const std::pair<Kind, const std::optional<std::string>*> optional[] = {{kFull, &files.full},
                                                                           {kCollision, &files.collision},
                                                                           {kArmor, &files.armor},
                                                                           {kArmorVisual, &files.armorVisual}};
    for (const auto& [kind, bytes] : optional) {
        if (bytes->has_value()) {
            appendRecord(out, kind, **bytes);
        }
    }
    return out;
}

} // namespace model_files
