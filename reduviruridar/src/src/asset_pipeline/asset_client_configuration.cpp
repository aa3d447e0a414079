#include <tinyxml2.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "asset_log.hpp"
#include "platform/file_system.hpp"
#include "platform/text_conversion.hpp"
#include "reduviruridar/asset_pipeline/asset_client.hpp"
#include "xj/file_operations.hpp"
#include "xj/file_stream.hpp"
#include "xj/hooks.hpp"
#include "xj/path.hpp"
#include "xj/string_utils.hpp"

namespace XJ {
namespace {
constexpr std::string_view kTrimmed = " \t\r\n\f\v";

std::string trim(std::string_view text) {
    const std::size_t first = text.find_first_not_of(kTrimmed);
    if (first == std::string_view::npos)
        return {};
    const std::size_t last = text.find_last_not_of(kTrimmed);
    return std::string(text.substr(first, last - first + 1));
}

std::string textOf(const tinyxml2::XMLElement* element) {
    const char* text = element != nullptr ? element->GetText() : nullptr;
    return text != nullptr ? std::string(text) : std::string();
}

// The text of the element reached from `root` by a '/'-separated path of element names.
std::string readPath(const tinyxml2::XMLElement* root, std::string_view key) {
    std::vector<std::string_view> names;
    StringUtils::split(key, "/", names);
    const tinyxml2::XMLElement* element = root;
    for (std::string_view name : names) {
        if (element == nullptr)
            break;
        element = element->FirstChildElement(std::string(name).c_str());
    }
    return trim(textOf(element));
}

// The attribute `name` when present, else the text of the child element `name`, else empty.
std::string attributeOrChild(const tinyxml2::XMLElement* element, const char* name) {
    if (const char* attribute = element->Attribute(name))
        return attribute;
    return textOf(element->FirstChildElement(name));
}

// A file found by searching may choose the programs the client starts: only one that nobody but
// the user (and the administrator) can have put there is taken. The file and its directory must
// belong to the user or to root (a system-wide install), and no one else may write them: not
// other users, nor a group, unless it is the user's private group (umask 002). Empty when the file
// is trusted, else why it is not.
std::string whyUntrusted(const std::string& file) {
    const std::string directory(FileSystem::getParentPath(file));
    const std::pair<const std::string*, const char*> checks[] = {{&file, ""}, {&directory, "its directory: "}};
    for (const auto& [path, what] : checks) {
        platform::fs::Ownership ownership;
        if (const int error = platform::fs::queryOwnership(*path, ownership); error != 0)
            return std::string(what) + "its owner cannot be read (" + std::strerror(error) + ")";
        if (std::string reason = platform::fs::untrustedReason(ownership); !reason.empty())
            return std::string(what) + reason;
    }
    return {};
}
} // namespace

AssetClient::Configuration AssetClient::Configuration::discover() {
    Configuration configuration;
    const std::string roots[] = {FileSystem::getExecutableDirectory(), FileSystem::getCurrentDirectory()};
    for (const std::string& root : roots) {
        std::string dir = root;
        while (!dir.empty()) {
            const std::string configName = dir + "/" + kFileName;
            if (FileSystem::isFile(configName)) {
                if (const std::string untrusted = whyUntrusted(configName); !untrusted.empty()) {
                    ASSET_LOG(ZQ::LogLevel::WARNING, "AssetClient::Configuration::discover: '%s' ignored: %s.\n",
                              configName.c_str(), untrusted.c_str());
                } else if (load(configName, configuration)) {
                    ASSET_LOG(ZQ::LogLevel::INFO, "AssetClient::Configuration::discover: using '%s'.\n",
                              configName.c_str());
                    return configuration;
                }
            }
            dir = std::string(FileSystem::getParentPath(dir));
        }
    }
    ASSET_LOG(ZQ::LogLevel::INFO, "AssetClient::Configuration::discover: '%s' not found.\n", kFileName);
    return Configuration{};
}

bool AssetClient::Configuration::load(const std::string& configName, Configuration& configuration) {
    XJ_ASSERT(FileSystem::isAbsolute(configName));
    std::FILE* file = nullptr;
    if (FileSystem::openFile(file, configName, "rb") || file == nullptr)
        return false;
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    document.LoadFile(file);
    std::fclose(file);
    if (document.Error())
        return false;
    const tinyxml2::XMLElement* root = document.FirstChildElement();
    if (root == nullptr)
        return false;

    configuration.path = readPath(root, "path");
    configuration.params = readPath(root, "params");
    configuration.setupCmd = readPath(root, "setupCmd");
    if (configuration.path.empty() || configuration.params.empty())
        return false;

    const std::string base = std::string(FileSystem::getParentPath(configName)) + "/";
    configuration.path = FileSystem::normalizePath(base + configuration.path);
    if (!configuration.setupCmd.empty())
        configuration.setupCmd = FileSystem::normalizePath(base + configuration.setupCmd);

    configuration.prefetchRules.clear();
    const tinyxml2::XMLElement* prefetch = root->FirstChildElement("prefetch");
    if (prefetch == nullptr)
        return true;
    for (const tinyxml2::XMLElement* element = prefetch->FirstChildElement("file"); element != nullptr;
         element = element->NextSiblingElement("file"))
        configuration.prefetchFiles.push_back(trim(textOf(element)));
    for (const tinyxml2::XMLElement* element = prefetch->FirstChildElement("rule"); element != nullptr;
         element = element->NextSiblingElement("rule")) {
        Rule rule;
        rule.context = attributeOrChild(element, "context");
        for (const tinyxml2::XMLElement* entry = element->FirstChildElement("directory"); entry != nullptr;
             entry = entry->NextSiblingElement("directory"))
            rule.directories.push_back(Directory{trim(attributeOrChild(entry, "context")), trim(textOf(entry))});
        rule.searchPattern = attributeOrChild(element, "searchPattern");
        rule.requestPattern = attributeOrChild(element, "requestPattern");
        configuration.prefetchRules.push_back(std::move(rule));
    }
    return true;
}

std::u16string AssetClient::generatePipeId(const Configuration& configuration, std::string_view contentRealm) {
    const std::string& path = configuration.path;
    XJ_ASSERT(FileSystem::isAbsolute(path));
    std::string lowered = path;
    for (char& c : lowered)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::string identity(FileSystem::removeExtension(lowered));
    identity += ':';
    identity += contentRealm;

    // 64-bit FNV-1a over the bytes taken as signed: a byte of 0x80 or above flips the upper bits
    // too, so that every client computes the same name as the servers already running.
    std::uint64_t hash = 0xCBF29CE484222325ull;
    for (const char c : identity) {
        hash ^= static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<signed char>(c)));
        hash *= 0x100000001B3ull;
    }
    char digits[17];
    std::snprintf(digits, sizeof(digits), "%.16llX", static_cast<unsigned long long>(hash));
    return u"ReduvIruridar" + platform::toUtf16(digits);
}

} // namespace XJ
