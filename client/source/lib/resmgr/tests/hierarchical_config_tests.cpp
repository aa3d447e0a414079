// Hierarchical configuration: rule files in a directory tree read eagerly or lazily, imports,
// overriding and whole-path matching; trees given as sections; refused long paths and invalid
// patterns.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "resmgr/binary_block.hpp"
#include "resmgr/hierarchical_config.hpp"
#include "resmgr/xml_section.hpp"
#include "resource_root_fixture.hpp"

using resmgr_test::ResourceRoot;

namespace {
// The settings of a result as "name=value" texts in order.
std::string settings(const DataSectionPtr& section) {
    if (!section) {
        return "null";
    }
    std::string text;
    for (size_t i = 0; i < section->countChildren(); ++i) {
        DataSectionPtr child = section->openChild(i);
        text += (text.empty() ? "" : " ") + child->sectionName() + "=" + child->asString();
    }
    return text;
}

DataSectionPtr xml(const std::string& text) {
    return DataSectionPtr(XMLSection::createFromBinary(
        "root", BinaryBlockPtr(new BinaryBlock(text.data(), static_cast<int64_t>(text.size()), "test"))));
}

class HierarchicalConfigFiles : public ResourceRoot {
protected:
    // A tree of rule files: the root names a template and matches by extension and by name, a
    // subdirectory overrides, a deeper one imports a name of its parent, a sibling cannot see
    // that name, and one directory holds no rules at all.
    void writeTree(const std::string& base) {
        temp.writeFile(base + "/rules.xml",
                       "<root>"
                       "<rule><name>base</name><format>bc1</format><mips>8</mips></rule>"
                       "<rule><pattern>.*\\.dds</pattern><import>base</import><mips>4</mips></rule>"
                       "<rule><pattern>b\\.dds</pattern><quality>top</quality></rule>"
                       "<rule><pattern>[</pattern><broken>1</broken></rule>"
                       "<rule><format>orphan</format></rule>"
                       "<rule><pattern>.*\\.tga</pattern><import>base, missing</import></rule>"
                       "<ignored><pattern>.*</pattern><format>no</format></ignored>"
                       "</root>");
        temp.writeFile(base + "/a/rules.xml",
                       "<root>"
                       "<rule><pattern>b\\.dds</pattern><import>base</import><mips>2</mips></rule>"
                       "<rule><name>deep</name><streaming>yes</streaming></rule>"
                       "</root>");
        temp.writeFile(base + "/a/c/rules.xml", "<root><rule><pattern>.*</pattern><import>deep</import></rule></root>");
        temp.writeFile(base + "/e/rules.xml", "<root><rule><pattern>.*</pattern><import>deep</import></rule></root>");
        temp.makeDir(base + "/empty/deeper");
        temp.writeFile(base + "/empty/readme.txt", "no rules here");
    }

    struct Lookup {
        const char* path;
        const char* settings;
    };
    static constexpr Lookup kLookups[] = {
        {"b.dds", "format=bc1 mips=4 quality=top"},
        {"x.dds", "format=bc1 mips=4"},
        {"a/b.dds", "format=bc1 mips=2"},
        {"a/x.dds", "format=bc1 mips=4"},
        {"a/c/d.png", "streaming=yes"},
        {"e/f.png", ""},
        {"x.tga", "format=bc1 mips=8"},
        {"none.txt", ""},
        {"empty/deeper/x.dds", "format=bc1 mips=4"},
    };
};
} // namespace

TEST_F(HierarchicalConfigFiles, EagerAndLazyTreesAnswerTheSame) {
    writeTree("cfg");
    start({temp.join("cfg")});
    for (bool lazy : {false, true}) {
        log.clear();
        HierarchicalConfig config;
        if (lazy) {
            config.lazyLoad("rules.xml", "");
        } else {
            config.load("rules.xml", "");
        }
        for (const Lookup& lookup : kLookups) {
            EXPECT_EQ(settings(config.get(lookup.path)), lookup.settings) << lookup.path << (lazy ? " lazy" : " eager");
        }
        EXPECT_TRUE(log.contains("ERROR: [Other] HierarchicalConfig: invalid pattern '[' in rules.xml: "));
        EXPECT_TRUE(log.contains("INFO: [Other] Could not import rule  missing.\n"));
        EXPECT_TRUE(log.contains("INFO: [Other] Could not import rule deep.\n"));
        EXPECT_TRUE(log.contains("INFO: [Other] Rule found in root with no pattern or name.\n"));
        // The directory without rules left no section behind.
        std::vector<std::string> directories;
        for (DataSectionPtr child : *config.root()) {
            if (child->sectionName() == "directory") {
                directories.push_back(child->readString("path", ""));
            }
        }
        EXPECT_EQ(directories, (std::vector<std::string>{"a", "e"}));
    }
}

TEST_F(HierarchicalConfigFiles, LazyLevelsAreReadOnceAndOnlyWhenAsked) {
    writeTree("cfg");
    start({temp.join("cfg")});
    HierarchicalConfig config;
    config.lazyLoad("rules.xml", "");
    EXPECT_EQ(settings(config.get("a/b.dds", true)), ""); // nothing read yet
    EXPECT_EQ(settings(config.get("x.dds")), "format=bc1 mips=4");
    EXPECT_EQ(settings(config.get("a/b.dds", true)), "format=bc1 mips=4");
    EXPECT_EQ(settings(config.get("a/b.dds")), "format=bc1 mips=2");
    // A level already read is not read again.
    temp.writeFile("cfg/a/rules.xml", "<root><rule><pattern>.*</pattern><mips>1</mips></rule></root>");
    EXPECT_EQ(settings(config.get("a/b.dds")), "format=bc1 mips=2");
    // A new lazy set-up starts over.
    config.lazyLoad("rules.xml", "");
    EXPECT_EQ(settings(config.get("a/b.dds")), "format=bc1 mips=1");
}

// With a root directory below the search path, its directories' rules apply to the resources
// below it, and resources outside it read nothing.
TEST_F(HierarchicalConfigFiles, LazyRootBelowTheSearchPath) {
    writeTree("res/cfg");
    start({temp.join("res")});
    HierarchicalConfig config;
    config.lazyLoad("rules.xml", "cfg");
    EXPECT_EQ(settings(config.get("other/b.dds")), "");
    EXPECT_EQ(config.root()->countChildren(), 0u);
    EXPECT_EQ(settings(config.get("cfg/a/b.dds")), "format=bc1 mips=2");
    EXPECT_EQ(settings(config.get("cfg/a/c/d.png")), "streaming=yes");
}

// A path longer than 259 bytes is refused with an ERROR, never cut to name another file.
TEST_F(HierarchicalConfigFiles, OverLongPathsAreRefused) {
    const std::string longName(250, 'n');
    temp.writeFile("cfg/" + longName + "/rules.xml", "<root><rule><pattern>.*</pattern><long>1</long></rule></root>");
    temp.writeFile("cfg/" + longName + "/rules.xm", "<root><rule><pattern>.*</pattern><cut>1</cut></rule></root>");
    start({temp.join("cfg")});
    HierarchicalConfig eager("rules.xml", "");
    EXPECT_TRUE(log.contains("ERROR: [Other] HierarchicalConfig: path '" + longName +
                             "/rules.xml' is longer than 259 bytes; not read\n"));
    EXPECT_EQ(settings(eager.get(longName + "/x.dds")), "");

    HierarchicalConfig lazy;
    lazy.lazyLoad("rules.xml", "");
    EXPECT_EQ(settings(lazy.get(longName + "/x.dds")), "");
    EXPECT_EQ(settings(lazy.get(std::string(300, 'p') + "/x.dds")), "");
}

// The directories of a tree as the configuration holds them: "path/path/..." texts in order.
void collectDirectories(const DataSectionPtr& section, const std::string& prefix, std::vector<std::string>& out) {
    for (DataSectionPtr child : *section) {
        if (child->sectionName() == "directory") {
            const std::string path = prefix + child->readString("path", "");
            out.push_back(path);
            collectDirectories(child, path + "/", out);
        }
    }
}

// Links back to a directory itself or to its parent make the tree endless by path; the eager
// build enters each directory once, by what the path leads to, and ends at once.
TEST_F(HierarchicalConfigFiles, EagerBuildEntersEachDirectoryOnce) {
    writeTree("cfg");
    temp.makeSymlink(".", "cfg/a/self");
    temp.makeSymlink(".", "cfg/a/again");
    temp.makeSymlink("..", "cfg/a/c/up");
    temp.makeSymlink("a", "cfg/z_link_to_a");
    start({temp.join("cfg")});
    HierarchicalConfig config("rules.xml", "");
    std::vector<std::string> directories;
    collectDirectories(config.root(), "", directories);
    EXPECT_EQ(directories, (std::vector<std::string>{"a", "a/c", "e"}));
    for (const Lookup& lookup : kLookups) {
        EXPECT_EQ(settings(config.get(lookup.path)), lookup.settings) << lookup.path;
    }
}

// A lazy walk goes one directory down per component of the resource's path: an empty, "." or
// ".." component ends it there, so it neither stays in one directory nor climbs out of the root.
TEST_F(HierarchicalConfigFiles, LazyWalkTakesOnlyPathComponents) {
    writeTree("res/cfg");
    temp.writeFile("res/rules.xml", "<root><rule><pattern>.*</pattern><above>1</above></rule></root>");
    start({temp.join("res")});
    HierarchicalConfig config;
    config.lazyLoad("rules.xml", "cfg");
    for (const char* path : {"cfg/../x.dds", "cfg/a/../../x.dds", "cfg/./a//b.dds"}) {
        SCOPED_TRACE(path);
        EXPECT_EQ(settings(config.get(path)).find("above"), std::string::npos);
    }
    std::vector<std::string> directories;
    collectDirectories(config.root(), "", directories);
    for (const std::string& directory : directories) {
        EXPECT_EQ(directory.find(".."), std::string::npos) << directory;
        EXPECT_EQ(directory.find("//"), std::string::npos) << directory;
    }
}

TEST_F(ResourceRoot, TreesGivenAsSections) {
    EXPECT_FALSE(HierarchicalConfig().get("a.dds"));
    temp.writeFile("tree.xml",
                   "<root>"
                   "<rule><pattern>.*\\.dds</pattern><mips>4</mips></rule>"
                   "<rule><mips>9</mips></rule>"
                   "<directory><path>maps</path>"
                   "<rule><pattern>b\\.dds</pattern><mips>1</mips></rule>"
                   "<directory><path>deep</path><rule><pattern>.*</pattern><deep>1</deep></rule></directory>"
                   "</directory>"
                   "<directory><rule><pattern>.*</pattern><nopath>1</nopath></rule></directory>"
                   "<rule><pattern>(</pattern><never>1</never></rule>"
                   "</root>");
    startOverTemp();
    HierarchicalConfig fromPath(std::string("tree.xml"));
    HierarchicalConfig fromSection(ZQResource::openSection("tree.xml"));
    const struct {
        const char* path;
        const char* settings;
    } lookups[] = {
        {"b.dds", "mips=4"},     {"maps/b.dds", "mips=1"},       {"maps/deep/b.dds", "mips=4 deep=1"},
        {"mapsb.dds", "mips=4"}, {"other/maps/b.dds", "mips=4"}, {"maps/b.png", ""},
    };
    for (HierarchicalConfig* config : {&fromPath, &fromSection}) {
        for (const auto& lookup : lookups) {
            EXPECT_EQ(settings(config->get(lookup.path)), lookup.settings) << lookup.path;
        }
    }
    EXPECT_TRUE(log.contains("INFO: [Other] Found rule with missing pattern.\n"));
    EXPECT_TRUE(log.contains("ERROR: [Other] HierarchicalConfig: invalid pattern '(' in tree.xml: "));
    EXPECT_FALSE(HierarchicalConfig(std::string("missing.xml")).get("b.dds"));

    HierarchicalConfig fromXml(xml("<root><rule><pattern>a</pattern><v>1</v></rule></root>"));
    EXPECT_EQ(settings(fromXml.get("a")), "v=1");
}

// Imports are split at ',' without trimming; a rule's own settings override imported ones, and a
// later rule's settings override an earlier one's.
TEST(HierarchicalConfigRules, ImportsAndOverrides) {
    DataSectionPtr target = xml("<root><keep>k</keep><mips>8</mips></root>");
    HierarchicalConfig::populateRule(target, xml("<root><name>n</name><pattern>p</pattern><import>i</import>"
                                                 "<mips>2</mips><format>bc3</format></root>"));
    EXPECT_EQ(settings(target), "keep=k mips=2 format=bc3");

    DataSectionPtr tree = xml("<root/>");
    HierarchicalConfig config;
    DataSectionPtr a = config.getChildSection(tree, "a");
    EXPECT_EQ(config.getChildSection(tree, "a"), a);
    EXPECT_NE(config.getChildSection(tree, "b"), a);
    EXPECT_TRUE(a->openSection("path")->isAttribute());
    EXPECT_EQ(tree->countChildren(), 2u);
}

namespace {
// The whole tree below a section: each child as name(value)[its children].
std::string dump(const DataSectionPtr& section) {
    std::string text;
    for (size_t i = 0; i < section->countChildren(); ++i) {
        DataSectionPtr child = section->openChild(i);
        text += child->sectionName() + "(" + child->asString() + ")[" + dump(child) + "]";
    }
    return text;
}
} // namespace

// A rule's settings are merged through an index of the target's children, and each is opened as
// a section path opened with creation is: the first child of a name, '/' going one level down
// (doubled and trailing ones counting once, a leading one naming an empty tag), an empty name
// being the target itself, and a setting that replaces a section whose children earlier settings
// reached. Each case merges the same settings the plain way and compares the trees.
TEST(HierarchicalConfigRules, MergedSettingsAreOpenedAsSectionPaths) {
    XMLSectionTagCheckingStopper stopper;
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> settings;
    } const cases[] = {
        {"names and repeats", {{"a", "x"}, {"keep", "k2"}, {"new", "n"}, {"new", "n2"}, {"name", "skipped"}}},
        {"paths", {{"b/c", "y"}, {"b//e/", "v"}, {"/f", "u"}, {"a/z", "first a"}}},
        {"replaced parent", {{"b/c", "y"}, {"b", "z"}, {"b/d", "w"}, {"b/c", "again"}}},
        {"whole target", {{"a", "x"}, {"", "whole"}, {"a", "after"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DataSectionPtr source(new XMLSection("rule"));
        for (const auto& [name, value] : c.settings) {
            DataSectionPtr setting = source->newSection(name);
            setting->setString(value);
            setting->newSection("sub")->setString(value + "!");
        }
        const std::string target = "<root><a>1</a><a>2</a><keep>k</keep><b><c>old</c></b></root>";
        DataSectionPtr merged = xml(target);
        HierarchicalConfig::populateRule(merged, source);
        DataSectionPtr plain = xml(target);
        for (size_t i = 0; i < source->countChildren(); ++i) {
            DataSectionPtr child = source->openChild(i);
            if (child->sectionName() != "name" && child->sectionName() != "pattern") {
                plain->openSection(child->sectionName(), true)->copy(child, true);
            }
        }
        EXPECT_EQ(dump(merged), dump(plain));
    }
}

// Many threads ask a lazy configuration at once; the levels are read once and every answer is
// whole.
TEST_F(HierarchicalConfigFiles, ConcurrentLazyLookups) {
    writeTree("cfg");
    start({temp.join("cfg")});
    HierarchicalConfig config;
    config.lazyLoad("rules.xml", "");
    constexpr int kThreads = 4;
    std::vector<std::vector<std::string>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int round = 0; round < 3; ++round) {
                for (const Lookup& lookup : kLookups) {
                    answers[t].push_back(settings(config.get(lookup.path)));
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    for (const auto& answer : answers) {
        ASSERT_EQ(answer.size(), 3 * std::size(kLookups));
        for (size_t i = 0; i < answer.size(); ++i) {
            EXPECT_EQ(answer[i], kLookups[i % std::size(kLookups)].settings) << kLookups[i % std::size(kLookups)].path;
        }
    }
}

namespace {
// A section that counts how often one of its children is opened.
class CountingSection : public XMLSection {
public:
    CountingSection() : XMLSection(std::string("root")) {}
    DataSectionPtr openChild(size_t index) override {
        ++opened;
        return XMLSection::openChild(index);
    }
    size_t opened = 0;
};
} // namespace

// Each road that finds a directory's section below its parent finds it by name: a parent of many
// directories is not read through once per directory.
TEST_F(HierarchicalConfigFiles, DirectorySectionsAreFoundByName) {
    constexpr size_t kDirectories = 200;
    for (size_t i = 0; i < kDirectories; ++i) {
        temp.writeFile("cfg/d" + std::to_string(i) + "/rules.xml",
                       "<root><rule><pattern>.*</pattern><v>" + std::to_string(i) + "</v></rule></root>");
    }
    start({temp.join("cfg")});
    using Road = void (*)(HierarchicalConfig&, const DataSectionPtr&);
    const struct {
        const char* name;
        Road build;
    } roads[] = {
        {"getChildSection",
         [](HierarchicalConfig& config, const DataSectionPtr& root) {
             for (int round = 0; round < 2; ++round) {
                 for (size_t i = 0; i < kDirectories; ++i) {
                     config.getChildSection(root, "d" + std::to_string(i));
                 }
             }
         }},
        {"eager build",
         [](HierarchicalConfig& config, const DataSectionPtr& root) {
             HierarchicalConfig::NamedRules rules;
             config.populateChildren(root, "rules.xml", "", rules);
         }},
        {"lazy levels",
         [](HierarchicalConfig& config, const DataSectionPtr& root) {
             std::unordered_map<std::string, HierarchicalConfig::NamedRules> loaded;
             for (size_t i = 0; i < kDirectories; ++i) {
                 HierarchicalConfig::NamedRules rules;
                 config.populateChild(root, "d" + std::to_string(i) + "/rules.xml", "", rules, &loaded);
             }
         }},
    };
    for (const auto& road : roads) {
        SCOPED_TRACE(road.name);
        HierarchicalConfig config;
        auto* counting = new CountingSection;
        const DataSectionPtr root(counting);
        road.build(config, root);
        EXPECT_EQ(root->countChildren(), kDirectories);
        EXPECT_LE(counting->opened, kDirectories);
    }
}
