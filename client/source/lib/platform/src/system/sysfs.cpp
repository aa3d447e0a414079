/*
 * Reads small kernel attribute files and directory listings, and gathers the power supplies from
 * them. powerSupplies lists the directory, then reads and trims four attributes for each name.
 * Failures become empty results, not errors.
 */
#include "sysfs.hpp"

#include <cstdio>

#include "platform/file_system.hpp"

namespace platform::sysfs {
namespace {
// A longer file is cut here without any sign to the caller.
constexpr std::size_t kAttributeLimit = 4096;
}

std::optional<std::string> readAttribute(const std::string& path) {
    std::FILE* file = nullptr;
    if (fs::openFile(path, "rb", file) != 0 || file == nullptr)
        return std::nullopt;
    std::string text(kAttributeLimit, '\0');
    const std::size_t got = std::fread(text.data(), 1, text.size(), file);
    // Must be asked before fclose, after which the stream may not be touched. A short read alone
    // is no failure, since it also marks the end of the file.
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed)
        return std::nullopt;
    text.resize(got);
    return text;
}

std::vector<fs::PathComponent> listNames(const std::string& path) {
    std::vector<fs::DirEntry> entries;
    std::vector<fs::PathComponent> names;
    if (fs::listDirectory(path, entries) != 0)
        return names;
    names.reserve(entries.size());
    for (fs::DirEntry& entry : entries)
        names.push_back(std::move(entry.name));
    return names;
}

// The result points into the caller's text, which must outlive it. For "UPS\n" first is 0 and last
// is 2, so three characters remain; a text of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
    constexpr std::string_view kBlanks = " \t\r\n";
    const std::size_t first = text.find_first_not_of(kBlanks);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kBlanks);
    return text.substr(first, last - first + 1);
}

std::vector<PowerSupply> powerSupplies(const std::string& root) {
    const std::string directory = root + "/sys/class/power_supply";
    std::vector<PowerSupply> supplies;
    for (fs::PathComponent& name : listNames(directory)) {
        const std::string base = fs::joinPath(directory, name) + "/";
        auto attribute = [&base](const char* file) {
            const std::optional<std::string> text = readAttribute(base + file);
            // Copies the trimmed part, because the view points into a local that ends with this
            // call.
            return text ? std::string(trimmed(*text)) : std::string();
        };
        PowerSupply supply;
        supply.type = attribute("type");
        supply.online = attribute("online");
        supply.scope = attribute("scope");
        supply.modelName = attribute("model_name");
        supply.name = name.text();
        supplies.push_back(std::move(supply));
    }
    return supplies;
}
} // namespace platform::sysfs
