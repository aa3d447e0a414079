// HierarchicalConfig: which settings apply to a resource, from rules spread over a directory
// tree. Each directory may hold a configuration file of one fixed name whose "rule" entries pair
// a regular expression (RE2, matched against the whole resource path relative to the rule's
// directory) with settings. `get` merges the settings of every matching rule into one new
// section, later and deeper rules overriding earlier ones setting by setting. Rules can be named
// ("name") and imported by later rules ("import", a ','-separated list); a rule without a
// pattern only serves as a template for imports.
//
// The rules are kept as one data-section tree: "rule" sections and "directory" sections (a
// "path" attribute and their own rules and directories). The tree is read whole from a section,
// built at once from every configuration file below a root directory, or built lazily as `get`
// meets resources in directories not read yet.
//
// A path formed from a directory and a name longer than 259 bytes is refused with an ERROR
// (never cut, which would read another file). The walks join only names that are one path
// component, and the eager build enters each directory once (through a DirectoryWalker), so links
// back up the tree end neither in endless recursion nor in an exponential walk. Patterns are compiled once per
// configuration and kept; a pattern RE2 cannot compile is an ERROR naming its file and matches nothing.
//
// Several threads may call `get` at once: lazy reading takes the lock exclusively, matching
// shares it.
#pragma once

#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "resmgr/datasection.hpp"
#include "resmgr/directory_walker.hpp"

namespace platform::fs {
class PathComponent;
}

namespace re2 {
class RE2;
}

class HierarchicalConfig {
public:
    using NamedRules = std::unordered_map<std::string, DataSectionPtr>;
    static constexpr size_t kMaxPathLength = 259;

    HierarchicalConfig();
    // load (path).
    explicit HierarchicalConfig(const std::string& path);
    // load (section).
    explicit HierarchicalConfig(DataSectionPtr section);
    // load (file name, root directory).
    HierarchicalConfig(const std::string& fileName, const std::string& rootDirectory);
    ~HierarchicalConfig();
    HierarchicalConfig(const HierarchicalConfig&) = delete;
    HierarchicalConfig& operator=(const HierarchicalConfig&) = delete;

    // The tree is the section the resource root opens at the path (null when there is none).
    void load(const std::string& path);
    // The tree is the section.
    void load(DataSectionPtr section);
    // Builds the tree from every file named `fileName` in `rootDirectory` and below.
    void load(const std::string& fileName, const std::string& rootDirectory);
    // An empty tree that `get` fills one directory level at a time from files named `fileName`
    // below `rootDirectory`.
    void lazyLoad(const std::string& fileName, const std::string& rootDirectory);

    // The settings of every rule that matches the resource path, in a new section (empty when
    // none matches); null without a tree. With `noLoad` a lazy configuration reads no file and
    // answers from the rules read so far.
    DataSectionPtr get(std::string_view resourcePath, bool noLoad = false);
    // Saves the tree under the path (the result is not reported).
    void save(const std::string& path);

    const DataSectionPtr& root() const { return m_root; }

    // ---- Building and matching steps ----

    // The parent's "directory" child whose "path" reads `name`, made when there is none. The
    // directory children are indexed by name (a parent's existing children are read once), so
    // a look-up costs the same however many siblings it has.
    DataSectionPtr getChildSection(const DataSectionPtr& parent, std::string_view name);
    // Copies every setting of `source` (every child but "name", "pattern" and "import") over the
    // same-named setting of `target`. The target's children are looked up by name through an index
    // built while merging, so a rule of many settings costs what its settings cost.
    static void populateRule(const DataSectionPtr& target, const DataSectionPtr& source);
    // Reads the configuration file of one directory level into `section` (the file named by the
    // last component of `relativePath`) and walks on along the path's directories.
    void populateChild(const DataSectionPtr& section, std::string_view relativePath, std::string_view directory,
                       NamedRules& namedRules, std::unordered_map<std::string, NamedRules>* loadedFiles);
    // Reads the configuration file of `directory` and of every directory below it.
    void populateChildren(const DataSectionPtr& section, const std::string& fileName, std::string_view directory,
                          NamedRules& namedRules);
    // Adds to `result` the settings of the rules of `section` (a rule or a directory) that match
    // `path`.
    void populateConfiguration(const DataSectionPtr& result, const DataSectionPtr& section, std::string_view path);

private:
    struct Pattern;
    class SettingsTarget;

    // populateConfiguration merging into a target whose sections are indexed by name.
    void populateConfiguration(SettingsTarget& result, const DataSectionPtr& section, std::string_view path);

    // populateChildren, entering only the directories the walker has not entered yet.
    void populateChildrenOnce(const DataSectionPtr& section, const std::string& fileName, std::string_view directory,
                              NamedRules& namedRules, DirectoryWalker& walker);

    // Removes the directory child made by getChildSection from its parent and from the index.
    void dropChildSection(const DataSectionPtr& parent, const DataSectionPtr& child, std::string_view name);

    // The directory followed by the name, or false (after an ERROR) when it is too long. A name
    // from a listing or a requested path is joined only once checked as one path component.
    static bool joinPath(std::string_view formattedDirectory, std::string_view name, std::string& out);
    static bool joinPath(std::string_view formattedDirectory, const platform::fs::PathComponent& name,
                         std::string& out);
    // Whether the joined path fits the longest path read; clears it after an ERROR when not.
    static bool fitsPathLength(std::string& out);
    // The compiled pattern, compiled on first use; `where` names its file for the ERROR of a
    // pattern that does not compile.
    const re2::RE2& compiledPattern(const std::string& text, std::string_view where);

    DataSectionPtr m_root;
    std::shared_mutex m_lock;
    bool m_isLazy = false;
    std::string m_configName;
    std::string m_rootPath;
    std::unordered_map<std::string, NamedRules> m_loadedFiles;
    // The "directory" children of each section of the tree that getChildSection was asked about,
    // by their path; an entry goes with its section.
    std::unordered_map<const DataSection*, std::unordered_map<std::string, DataSectionPtr>> m_childDirectories;
    // Where the tree came from, for messages about its patterns.
    std::string m_source;

    std::shared_mutex m_patternsLock;
    std::unordered_map<std::string, std::unique_ptr<re2::RE2>> m_patterns;
};
