/*
 * Builds a tree of rules, grouped by directory, from configuration files and works out which
 * settings apply to a resource path. An eager load walks the directories below a root at once; a
 * lazy one only records the root, and get reads the files on the way down to the directory asked
 * for. Names of rules are handed down from directory to directory, so a rule can import one met
 * earlier. get merges the matching rules, in tree order, into a new section. m_lock is held
 * exclusively while directories are read into the tree and shared while get matches.
 */
#include "resmgr/hierarchical_config.hpp"

#include <re2/re2.h>

#include <mutex>
#include <set>
#include <vector>

#include "cstdrq/guard.hpp"
#include "cstdrq/zq_util.hpp"
#include "resmgr/file_systems_manager.hpp"
#include "platform/path_component.hpp"
#include "resmgr/xml_section.hpp"
#include "resmgr/zqresource.hpp"
#include "xj/logger.hpp"

namespace {
const char* const kDirectory = "directory";
const char* const kPath = "path";
const char* const kRule = "rule";
const char* const kPattern = "pattern";
const char* const kName = "name";
const char* const kImport = "import";
const char kImportSeparator = ',';

// Takes printf-style formats such as %s, unlike logError below, whose formats use {} placeholders.
template <typename... Args>
void logPrintf(ZQ::LogLevel level, const char* format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logPrintf(getAppLogger(), site, level, format, args...);
}

template <typename... Args>
void logError(fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Other";
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::ERROR, format, args...);
}

std::vector<DataSectionPtr> children(const DataSectionPtr& section) {
    // The handles are collected before the caller's loop starts, so adding or deleting children
    // inside that loop does not shift the iteration. Null children are left out.
    std::vector<DataSectionPtr> all;
    const size_t count = section->countChildren();
    all.reserve(count);
    for (size_t i = 0; i < count; ++i) {
        if (DataSectionPtr child = section->openChild(i)) {
            all.push_back(std::move(child));
        }
    }
    return all;
}

// The runs between commas, without empty ones; nothing is trimmed.
std::vector<std::string> splitImports(const std::string& text) {
    std::vector<std::string> names;
    size_t start = 0;
    // For "a,,b" the runs are [0,1), [2,2) and [3,4), which gives "a" and "b"; start then becomes
    // 5, past the size of 4, and the loop ends. Since nothing is trimmed, "a, b" asks for a rule
    // named " b".
    while (start <= text.size()) {
        size_t end = text.find(kImportSeparator, start);
        if (end == std::string::npos) {
            end = text.size();
        }
        if (end > start) {
            names.push_back(text.substr(start, end - start));
        }
        start = end + 1;
    }
    return names;
}

// The root's file-systems manager and multi file system, held by the caller; null when there is
// no root.
SmartPointer<FileSystemsManager> rootFileSystemsManager() {
    const ZQResource::Borrow root = ZQResource::borrow();
    return root ? root->fileSystemsManager() : nullptr;
}

IFileSystemPtr rootFileSystem() {
    const ZQResource::Borrow root = ZQResource::borrow();
    return root ? root->fileSystem() : nullptr;
}

// The listed name as a component its directory's path can be joined with; nothing, and a
// WARNING, for one that cannot.
std::optional<platform::fs::PathComponent> walkableName(std::string_view directory, std::string_view name) {
    const char* problem = nullptr;
    std::optional<platform::fs::PathComponent> checked =
        platform::fs::PathComponent::check(std::string(name), &problem);
    if (checked) {
        return checked;
    }
    ZQ::LogSourceLoc site;
    site.category = "Other";
    // The name is cut to the component limit so that an over-long one cannot swell the log line.
    ZQ::logMessage(getAppLogger(), site, ZQ::LogLevel::WARNING,
                   "HierarchicalConfig: skipping the entry '{}' of '{}': its name {}\n",
                   name.substr(0, platform::fs::MAX_PATH_COMPONENT_LENGTH), directory, problem);
    return std::nullopt;
}
} // namespace

HierarchicalConfig::HierarchicalConfig() = default;

HierarchicalConfig::HierarchicalConfig(const std::string& path) { load(path); }

HierarchicalConfig::HierarchicalConfig(DataSectionPtr section) { load(std::move(section)); }

HierarchicalConfig::HierarchicalConfig(const std::string& fileName, const std::string& rootDirectory) {
    load(fileName, rootDirectory);
}

HierarchicalConfig::~HierarchicalConfig() = default;

void HierarchicalConfig::load(const std::string& path) {
    ZQ_GUARD;
    m_root = ZQResource::openSection(path);
    m_source = path;
    // The index is keyed by the raw addresses of sections in the previous tree. It must not
    // outlive that tree, because a new section could be allocated at an old address and inherit
    // the wrong children.
    m_childDirectories.clear();
}

void HierarchicalConfig::load(DataSectionPtr section) {
    ZQ_GUARD;
    m_root = std::move(section);
    // The argument has been moved from, so the name must come from m_root. m_source is what get
    // names when it reports an invalid pattern.
    m_source = m_root ? m_root->sectionName() : std::string();
    m_childDirectories.clear();
}

void HierarchicalConfig::load(const std::string& fileName, const std::string& rootDirectory) {
    ZQ_GUARD;
    // Held for the whole directory walk, so a get that reaches its own lock waits until the tree
    // is complete.
    std::unique_lock lock(m_lock);
    XMLSectionTagCheckingStopper stopper;
    m_root = DataSectionPtr(new XMLSection(rootDirectory));
    m_source = rootDirectory;
    m_childDirectories.clear();
    NamedRules namedRules;
    populateChildren(m_root, fileName, rootDirectory, namedRules);
}

// Reads no configuration file. It leaves an empty root section and records the file name and
// formatted root from which get later builds the paths to read.
void HierarchicalConfig::lazyLoad(const std::string& fileName, const std::string& rootDirectory) {
    ZQ_GUARD;
    std::unique_lock lock(m_lock);
    XMLSectionTagCheckingStopper stopper;
    m_root = DataSectionPtr(new XMLSection(rootDirectory));
    m_source = rootDirectory;
    m_isLazy = true;
    m_childDirectories.clear();
    m_configName = fileName;
    m_rootPath = ZQUtil::formatPath(rootDirectory);
    // Must be emptied together with the tree: a path left here would make get take that file as
    // read, and its rules would be missing from the new root.
    m_loadedFiles.clear();
}

void HierarchicalConfig::save(const std::string& path) {
    ZQ_GUARD;
    XMLSectionTagCheckingStopper stopper;
    if (m_root) {
        m_root->save(path);
    }
}

// Plain concatenation, so the directory must already end with its separator. On failure out is
// left empty and the error has been logged.
bool HierarchicalConfig::joinPath(std::string_view formattedDirectory, std::string_view name, std::string& out) {
    out.assign(formattedDirectory);
    out += name;
    return fitsPathLength(out);
}

bool HierarchicalConfig::joinPath(std::string_view formattedDirectory, const platform::fs::PathComponent& name,
                                  std::string& out) {
    out = platform::fs::joinPath(formattedDirectory, name);
    return fitsPathLength(out);
}

bool HierarchicalConfig::fitsPathLength(std::string& out) {
    // A path of exactly kMaxPathLength bytes is still accepted.
    if (out.size() <= kMaxPathLength) {
        return true;
    }
    logError("HierarchicalConfig: path '{}' is longer than {} bytes; not read\n", out, kMaxPathLength);
    out.clear();
    return false;
}

// Returns the cached expression for a pattern text, compiling it on first use. The reference stays
// valid after the lock is released because each expression is a separate heap object, which growth
// of the map does not move; erasing entries would break callers. Invalid patterns are cached too,
// so each text is reported once and callers must check ok().
const re2::RE2& HierarchicalConfig::compiledPattern(const std::string& text, std::string_view where) {
    {
        std::shared_lock lock(m_patternsLock);
        if (const auto found = m_patterns.find(text); found != m_patterns.end()) {
            return *found->second;
        }
    }
    std::unique_lock lock(m_patternsLock);
    // Looked up again because another thread may have compiled the same text between the release
    // of the shared lock and this exclusive one.
    auto& slot = m_patterns[text];
    if (!slot) {
        // Failures are reported here, with the file, rather than by RE2's own logging.
        re2::RE2::Options options;
        options.set_log_errors(false);
        slot = std::make_unique<re2::RE2>(text, options);
        if (!slot->ok()) {
            logError("HierarchicalConfig: invalid pattern '{}' in {}: {}\n", text, where, slot->error());
        }
    }
    return *slot;
}

// Finds the directory section for name under parent, or creates it. The index and the tree must
// change together: a section added or removed elsewhere would go unnoticed once the parent has
// been indexed.
DataSectionPtr HierarchicalConfig::getChildSection(const DataSectionPtr& parent, std::string_view name) {
    auto [index, made] = m_childDirectories.try_emplace(parent.get());
    if (made) {
        // The first question about this parent reads the children it already has, once.
        for (const DataSectionPtr& child : children(parent)) {
            if (child->sectionName() == kDirectory) {
                // If two directory sections carry the same path, try_emplace keeps the first.
                index->second.try_emplace(child->readString(kPath, std::string()), child);
            }
        }
    }
    const std::string key(name);
    if (const auto found = index->second.find(key); found != index->second.end()) {
        return found->second;
    }
    DataSectionPtr directory = parent->newSection(kDirectory);
    // A new directory section starts with this one child, its path. The callers' test for fewer
    // than two children relies on that.
    DataSectionPtr path = directory->newSection(kPath);
    path->setIsAttribute(true);
    path->setString(key);
    index->second.emplace(key, directory);
    return directory;
}

void HierarchicalConfig::dropChildSection(const DataSectionPtr& parent, const DataSectionPtr& child,
                                          std::string_view name) {
    if (const auto index = m_childDirectories.find(parent.get()); index != m_childDirectories.end()) {
        index->second.erase(std::string(name));
    }
    // The child's own index goes as well, since its address may be reused once the section is
    // freed. Callers drop only sections holding no more than their path, so no indexed directories
    // remain below it.
    m_childDirectories.erase(child.get());
    parent->delChild(child);
}

// The section settings are merged into, with each of its sections' children indexed by name the
// first time a setting reaches it, so a setting costs one look-up per element of its name however
// many settings the section already holds. A setting is opened as DataSection::openSection opens
// it with creation: its name is a '/'-separated path (doubled and trailing '/' counting as one, a
// leading one naming a child with an empty tag) whose first element of each name is taken.
class HierarchicalConfig::SettingsTarget {
public:
    explicit SettingsTarget(DataSectionPtr root) : m_root(std::move(root)) {}

    // populateRule into this target.
    void merge(const DataSectionPtr& source) {
        for (const DataSectionPtr& child : children(source)) {
            const std::string name = child->sectionName();
            // These three steer how a rule is found and combined. They are not settings and must
            // not reach the result; populateChild copies the pattern into its new rule itself.
            if (name == kName || name == kPattern || name == kImport) {
                continue;
            }
            // Opening creates the setting if it does not exist. An existing one is copied over, so
            // when several sources are merged the later one prevails.
            if (Node* setting = open(name)) {
                setting->section->copy(child, true);
                // The copy replaced the setting's children: its index is read again when needed.
                setting->children.reset();
            }
        }
    }

private:
    struct Node {
        DataSectionPtr section;
        // The section's children by name, the first of each name; read on first use.
        std::unique_ptr<std::unordered_map<std::string, std::unique_ptr<Node>>> children;
    };

    // Returns the child with this tag, creating it in both the section and the index if there is
    // none; null if the section refuses to create it. The index is built once from the existing
    // children and afterwards grows only through this method.
    Node* childOf(Node& parent, std::string_view tag) {
        if (!parent.children) {
            parent.children = std::make_unique<std::unordered_map<std::string, std::unique_ptr<Node>>>();
            for (const DataSectionPtr& child : ::children(parent.section)) {
                auto& slot = (*parent.children)[child->sectionName()];
                if (!slot) {
                    slot = std::make_unique<Node>(Node{child, nullptr});
                }
            }
        }
        auto& slot = (*parent.children)[std::string(tag)];
        if (!slot) {
            DataSectionPtr made = parent.section->newSection(std::string(tag), nullptr);
            if (!made) {
                // Removes the empty slot that operator[] has just inserted, so the index holds no
                // null node.
                parent.children->erase(std::string(tag));
                return nullptr;
            }
            slot = std::make_unique<Node>(Node{std::move(made), nullptr});
        }
        return slot.get();
    }

    Node* open(std::string_view path) {
        // For "a/b//c" the loop takes "a", then "b", skips both slashes and takes "c". A trailing
        // slash leaves nothing to take, and an empty path yields the root node itself.
        Node* current = &rootNode();
        while (!path.empty() && current != nullptr) {
            const size_t slash = path.find('/');
            current = childOf(*current, path.substr(0, slash));
            const size_t rest = slash == std::string_view::npos ? slash : path.find_first_not_of('/', slash);
            path = rest == std::string_view::npos ? std::string_view() : path.substr(rest);
        }
        return current;
    }

    Node& rootNode() {
        if (!m_node) {
            m_node = std::make_unique<Node>(Node{m_root, nullptr});
        }
        return *m_node;
    }

    DataSectionPtr m_root;
    std::unique_ptr<Node> m_node;
};

void HierarchicalConfig::populateRule(const DataSectionPtr& target, const DataSectionPtr& source) {
    // The index is thrown away after this one merge. Code merging several sources into the same
    // section should keep one SettingsTarget, as get does.
    SettingsTarget(target).merge(source);
}

// Reads the configuration file in directory, then follows relativePath one component down and
// repeats. With "a/b/cfg.xml" and "root/" it reads root/cfg.xml, then root/a/cfg.xml, then
// root/a/b/cfg.xml. namedRules arrives with the names known from above and leaves with this file's
// names added. A null loadedFiles means nothing is remembered between calls.
void HierarchicalConfig::populateChild(const DataSectionPtr& section, std::string_view relativePath,
                                       std::string_view directory, NamedRules& namedRules,
                                       std::unordered_map<std::string, NamedRules>* loadedFiles) {
    ZQ_GUARD;
    const std::string formattedDirectory = ZQUtil::formatPath(directory);
    const size_t lastSeparator = relativePath.find_last_of("/\\");
    const std::string_view fileName =
        lastSeparator == std::string_view::npos ? relativePath : relativePath.substr(lastSeparator + 1);
    std::string filePath;
    if (!joinPath(formattedDirectory, fileName, filePath)) {
        return;
    }

    const NamedRules* stored = nullptr;
    if (loadedFiles != nullptr) {
        if (const auto found = loadedFiles->find(filePath); found != loadedFiles->end()) {
            stored = &found->second;
        }
    }
    if (stored != nullptr) {
        // The file's rules are already in the tree, and adding them again would duplicate them.
        // Only the names known after it are needed for the levels below.
        namedRules = *stored;
    } else {
        std::vector<BinaryBlockPtr> blocks;
        if (const SmartPointer<FileSystemsManager> manager = rootFileSystemsManager()) {
            manager->collateFiles(filePath, blocks);
        }
        // The copy of the file system searched first is read last: its rules come last and its
        // names replace the others'.
        for (auto block = blocks.rbegin(); block != blocks.rend(); ++block) {
            const DataSectionPtr file = DataSection::createAppropriateSection("root", *block, true, nullptr);
            if (!file) {
                logError("HierarchicalConfig: '{}' is not a configuration file; its rules are left out\n", filePath);
                continue;
            }
            for (const DataSectionPtr& rule : children(file)) {
                if (rule->sectionName() != kRule) {
                    continue;
                }
                // The rule is rebuilt as a new section, so imported settings are merged into it
                // while the parsed file and the named rules stay unchanged.
                DataSectionPtr newRule = section->newSection(kRule);
                SettingsTarget settings(newRule);
                if (DataSectionPtr imports = rule->openSection(kImport)) {
                    for (const std::string& name : splitImports(imports->asString(std::string()))) {
                        // Only names met so far can be imported: those from directories above,
                        // from copies already read and from rules earlier in this file. A rule
                        // defined further down is not found.
                        if (const auto named = namedRules.find(name); named != namedRules.end()) {
                            settings.merge(named->second);
                        } else {
                            logPrintf(ZQ::LogLevel::INFO, "Could not import rule %s.\n", name);
                        }
                    }
                }
                // The rule's own settings come after its imports and so override them. Among the
                // imports, a later name overrides an earlier one.
                settings.merge(rule);
                const DataSectionPtr pattern = rule->openSection(kPattern);
                if (pattern) {
                    DataSectionPtr copy = newRule->newSection(kPattern);
                    copy->copy(pattern, true);
                    copy->setIsAttribute(true);
                    // The result is not used here. Compiling now reports an invalid pattern
                    // together with the file it came from, and get later finds it in the cache.
                    compiledPattern(pattern->asString(std::string()), filePath);
                } else {
                    // Without a pattern the rule can match no path, so it leaves the tree. If it
                    // has a name, namedRules still holds it and it remains importable.
                    section->delChild(newRule);
                }
                const DataSectionPtr name = rule->openSection(kName);
                if (name) {
                    // A repeated name replaces the earlier rule for later imports; rules that
                    // already imported the earlier one keep the settings they copied.
                    namedRules[name->asString(std::string())] = newRule;
                }
                if (!pattern && !name) {
                    logPrintf(ZQ::LogLevel::INFO, "Rule found in %s with no pattern or name.\n", file->sectionName());
                }
            }
        }
        // Stored even when no copy of the file was found, so an absent file is not looked for
        // again. The snapshot includes the inherited names as well as this file's own.
        if (loadedFiles != nullptr) {
            (*loadedFiles)[filePath] = namedRules;
        }
    }

    const size_t firstSlash = relativePath.find('/');
    if (firstSlash == std::string_view::npos) {
        return;
    }
    const std::string_view first = relativePath.substr(0, firstSlash);
    const std::string_view rest = relativePath.substr(firstSlash + 1);
    std::string childDirectory;
    // Each step goes one directory down: an empty, "." or ".." component would stay or go up.
    const std::optional<platform::fs::PathComponent> checkedFirst = walkableName(formattedDirectory, first);
    if (!checkedFirst || !joinPath(formattedDirectory, *checkedFirst, childDirectory) ||
        ZQResource::getFileType(childDirectory) != FileType::DIRECTORY) {
        return;
    }
    const DataSectionPtr child = getChildSection(section, first);
    // A copy, so names defined further down do not leak into the caller's set.
    NamedRules childRules = namedRules;
    populateChild(child, rest, childDirectory, childRules, loadedFiles);
    // The path counts as one child, so a count of 1 means neither rules nor subdirectories were
    // found. A directory with a single rule has 2 and stays.
    if (child->countChildren() < 2) {
        dropChildSection(section, child, first);
    }
}

void HierarchicalConfig::populateChildren(const DataSectionPtr& section, const std::string& fileName,
                                          std::string_view directory, NamedRules& namedRules) {
    DirectoryWalker walker;
    if (const IFileSystemPtr fileSystem = rootFileSystem()) {
        // The starting directory is entered before the walk, so a link leading back to it is
        // recognised and not read again.
        walker.enter(*fileSystem, ZQUtil::formatPath(directory));
    }
    populateChildrenOnce(section, fileName, directory, namedRules, walker);
}

void HierarchicalConfig::populateChildrenOnce(const DataSectionPtr& section, const std::string& fileName,
                                              std::string_view directory, NamedRules& namedRules,
                                              DirectoryWalker& walker) {
    ZQ_GUARD;
    // Reads this directory's file before any subdirectory, so its rules precede the child
    // directories in the tree and, when get merges in that order, deeper rules override them.
    populateChild(section, fileName, directory, namedRules, nullptr);
    const std::string formattedDirectory = ZQUtil::formatPath(directory);
    const IFileSystemPtr fileSystem = rootFileSystem();
    if (!fileSystem) {
        return;
    }
    std::set<std::string> seen;
    // The listing holds checked components only.
    for (const platform::fs::PathComponent& entry : fileSystem->readDirectory(formattedDirectory)) {
        const std::string& name = entry.text();
        // A name listed more than once is handled only the first time.
        if (!seen.insert(name).second) {
            continue;
        }
        std::string childPath;
        if (!joinPath(formattedDirectory, entry, childPath) ||
            fileSystem->getFileType(childPath, nullptr) != FileType::DIRECTORY) {
            continue;
        }
        // A directory met before (through a link, or a link to one of its parents) is read once.
        if (!walker.enter(*fileSystem, childPath)) {
            continue;
        }
        const DataSectionPtr child = getChildSection(section, name);
        // Each subdirectory starts from this directory's names, so siblings cannot import each
        // other's rules.
        NamedRules childRules = namedRules;
        populateChildrenOnce(child, fileName, childPath, childRules, walker);
        if (child->countChildren() < 2) {
            dropChildSection(section, child, name);
        }
    }
}

void HierarchicalConfig::populateConfiguration(const DataSectionPtr& result, const DataSectionPtr& section,
                                               std::string_view path) {
    SettingsTarget target(result);
    populateConfiguration(target, section, path);
}

// Merges the matching rules at or below section into result. A directory strips its own path
// before passing the rest down: for "a/b/c.txt" and the directory "a/", the children are tested
// against "b/c.txt". Patterns are therefore written relative to the directory that holds them.
void HierarchicalConfig::populateConfiguration(SettingsTarget& result, const DataSectionPtr& section,
                                               std::string_view path) {
    const std::string name = section->sectionName();
    if (name == kDirectory) {
        const DataSectionPtr pathChild = section->openSection(kPath);
        if (!pathChild) {
            return;
        }
        const std::string directory = ZQUtil::formatPath(pathChild->asString(std::string()));
        const std::string relative = ZQResource::dissolveFilename(path);
        if (directory.size() > relative.size() || relative.compare(0, directory.size(), directory) != 0) {
            return;
        }
        const std::string_view rest = std::string_view(relative).substr(directory.size());
        for (const DataSectionPtr& child : children(section)) {
            if (child->sectionName() != kPath) {
                populateConfiguration(result, child, rest);
            }
        }
    } else if (name == kRule) {
        const DataSectionPtr pattern = section->openSection(kPattern);
        if (!pattern) {
            logPrintf(ZQ::LogLevel::INFO, "Found rule with missing pattern.\n");
            return;
        }
        const re2::RE2& expression = compiledPattern(pattern->asString(std::string()), m_source);
        // The pattern must cover the whole remaining path, not just part of it. An invalid pattern
        // matches nothing.
        if (expression.ok() && re2::RE2::FullMatch(re2::StringPiece(path.data(), path.size()), expression)) {
            result.merge(section);
        }
    }
}

// Returns a new section with the merged settings. It is empty when no rule matches and null only
// when no root is loaded. With noLoad set, a lazy tree answers from the files read so far.
DataSectionPtr HierarchicalConfig::get(std::string_view resourcePath, bool noLoad) {
    ZQ_GUARD;
    if (!m_root) {
        return DataSectionPtr();
    }
    if (m_isLazy && !noLoad) {
        // Exclusive because loading adds sections to the tree. It ends with this block, before the
        // shared lock below is taken; holding both would deadlock.
        std::unique_lock lock(m_lock);
        std::string path(resourcePath);
        if (path.empty() || path.back() != '/') {
            while (!path.empty() && (path.back() == ' ' || path.back() == '\t')) {
                path.pop_back();
            }
        }
        for (char& c : path) {
            if (c == '\\') {
                c = '/';
            }
        }
        const size_t last = path.rfind('/');
        const std::string directory = last == std::string::npos || last == 0 ? std::string() : path.substr(0, last + 1);
        std::string key;
        // The key is the configuration file beside the resource: "a\b\c.txt" with the file name
        // "cfg.xml" gives "a/b/cfg.xml". If it is already recorded, the files above it are too,
        // since each walk starts at the root.
        if (joinPath(ZQUtil::formatPath(directory), m_configName, key) && m_loadedFiles.count(key) == 0) {
            // Starts empty even when upper files were read earlier: the walk begins at the root
            // again and picks up their stored names on the way down.
            NamedRules namedRules;
            if (m_rootPath.empty()) {
                populateChild(m_root, key, m_rootPath, namedRules, &m_loadedFiles);
            } else if (key.size() >= m_rootPath.size() && key.compare(0, m_rootPath.size(), m_rootPath) == 0) {
                // The root prefix is cut off because populateChild adds the directory itself. A
                // key outside the root loads nothing.
                populateChild(m_root, std::string_view(key).substr(m_rootPath.size()), m_rootPath, namedRules,
                              &m_loadedFiles);
            }
        }
    }
    std::shared_lock lock(m_lock);
    XMLSectionTagCheckingStopper stopper;
    // A lazy tree's directories lie below its root directory: they are matched against the path
    // below that root (a resource outside it meets only the top-level rules).
    const bool belowLazyRoot = m_isLazy && !m_rootPath.empty();
    std::string belowRoot;
    bool insideRoot = false;
    if (belowLazyRoot) {
        belowRoot = ZQResource::dissolveFilename(resourcePath);
        insideRoot = belowRoot.compare(0, m_rootPath.size(), m_rootPath) == 0;
        // With the root "r/", "r/a/x" becomes "a/x". For a path outside the root everything is
        // erased, and the loop below skips the directories.
        belowRoot.erase(0, insideRoot ? m_rootPath.size() : belowRoot.size());
    }
    DataSectionPtr result(new XMLSection(std::string()));
    // Every matching rule merges into the one result: its settings are indexed once for all.
    SettingsTarget target(result);
    for (const DataSectionPtr& child : children(m_root)) {
        if (!belowLazyRoot || child->sectionName() != kDirectory) {
            // Top-level rules see the full resource path even in a lazy tree; only directories get
            // the shortened one.
            populateConfiguration(target, child, resourcePath);
        } else if (insideRoot) {
            populateConfiguration(target, child, belowRoot);
        }
    }
    return result;
}
