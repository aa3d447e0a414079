// The asset client's configuration: which asset server it belongs to, how to start that server
// and which assets to fetch ahead of time, read from "jit_compiler_config.xml"; and the identity
// of the server's pipe that follows from it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace XJ {

class AssetClient {
public:
    struct Configuration {
        // A place to look for prefetch candidates: a directory below each resource root, used
        // only by a client whose identity occurs in `context` (when not empty).
        struct Directory {
            std::string context;
            std::string directory;
        };
        // A prefetch rule: files of `directories` whose name matches `searchPattern` in full are
        // requested under the name `requestPattern` rewrites them to.
        struct Rule {
            std::string context;
            std::vector<Directory> directories;
            std::string searchPattern;
            std::string requestPattern;
        };

        std::string setupCmd; // absolute, normalised; empty when not configured
        std::string path;     // the server's executable, absolute, normalised; empty: none found
        std::string params;
        std::vector<std::string> prefetchFiles;
        std::vector<Rule> prefetchRules;
        bool launchServer = true;

        static constexpr const char* kFileName = "jit_compiler_config.xml";

        // Looks for the file upwards from the executable's directory, then from the current
        // directory, and loads the first usable one. A file is taken only when it and its
        // directory belong to the user and nobody else may write them; the file taken is logged
        // at INFO. The default configuration when none is found.
        static Configuration discover();
        // Reads one file (an absolute path); false when it cannot be read or parsed, or lacks a
        // server path or parameters.
        static bool load(const std::string& configName, Configuration& configuration);
    };

    // The pipe identity of the server of `configuration` and `contentRealm`: "ReduvIruridar" and
    // 16 upper-case hexadecimal digits of a hash of the lower-cased server path without its
    // extension, ":" and the realm.
    static std::u16string generatePipeId(const Configuration& configuration, std::string_view contentRealm);
};

} // namespace XJ
