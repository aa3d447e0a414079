// Auto-configuration values: the registry, the three configure-all passes and their order.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmgr/auto_config.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/xml_section.hpp"
#include "resource_root_fixture.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace auto_config_tests {

using resmgr_test::ResourceRoot;

namespace {
DataSectionPtr xml(const std::string& text) {
    return DataSectionPtr(XMLSection::createFromBinary(
        "root", BinaryBlockPtr(new BinaryBlock(text.data(), static_cast<int64_t>(text.size()), "test"))));
}

// A pass also configures the engine's declared values, which live as long as the process: a test
// that runs one puts them back afterwards, so later tests of the program find them as declared.
class DeclaredValuesKept {
public:
    DeclaredValuesKept(const DeclaredValuesKept&) = delete;
    DeclaredValuesKept& operator=(const DeclaredValuesKept&) = delete;
    DeclaredValuesKept() = default;
    ~DeclaredValuesKept() {
        s_notFoundBmp.value() = notFoundBmp_;
        s_textureDetailLevels.value() = textureDetailLevels_;
    }

private:
    std::string notFoundBmp_ = s_notFoundBmp.value();
    std::string textureDetailLevels_ = s_textureDetailLevels.value();
};

// Configures the objects made by the test (and any the program still has waiting).
class AutoConfigPass : public ResourceRoot {
    DeclaredValuesKept kept_;
};
} // namespace

TEST(AutoConfigValues, DeclaredValuesAreEmptyUntilConfigured) {
    EXPECT_EQ(s_notFoundBmp.value(), "");
    EXPECT_EQ(s_textureDetailLevels.value(), "");
}

// The first section of the list that has a key decides a text; lists collect the items of every
// section, the last section's first; a missing key keeps the default and an empty one sets it.
TEST(AutoConfigValues, FirstSectionWinsAndListsAccumulate) {
    const DeclaredValuesKept kept;
    BasicAutoConfig<std::string> levels("system/textureDetailLevels", "default");
    BasicAutoConfig<std::string> missing("system/none", "kept");
    BasicAutoConfig<std::string> emptied("system/empty", "default");
    AutoConfigStrings mounts("system/mounts", "mount");
    const std::vector<DataSectionPtr> sections = {
        xml("<root><system><textureDetailLevels>first</textureDetailLevels><empty></empty>"
            "<mounts><mount>a</mount><mount>b</mount></mounts></system></root>"),
        xml("<root><system><textureDetailLevels>second</textureDetailLevels>"
            "<mounts><mount>c</mount></mounts></system></root>"),
    };
    EXPECT_FALSE(AutoConfig::configureAll(std::vector<DataSectionPtr>()));
    EXPECT_GE(AutoConfig::registeredCount(), 4u); // an empty list keeps the registry

    EXPECT_TRUE(AutoConfig::configureAll(sections));
    EXPECT_EQ(AutoConfig::registeredCount(), 0u);
    EXPECT_EQ(levels.value(), "first");
    EXPECT_EQ(missing.value(), "kept");
    EXPECT_EQ(emptied.value(), "");
    EXPECT_EQ(mounts.value(), (std::vector<std::string>{"c", "a", "b"}));
    // A second pass without new objects does nothing.
    EXPECT_TRUE(AutoConfig::configureAll(sections));
    EXPECT_EQ(mounts.value().size(), 3u);

    // Objects made after a pass wait for the next one; earlier values stay.
    AutoConfigStrings later("system/mounts", "mount");
    AutoConfig::configureAll(sections[1]);
    EXPECT_EQ(later.value(), (std::vector<std::string>{"c"}));
    EXPECT_EQ(AutoConfig::registeredCount(), 0u);
}

TEST(AutoConfigValues, ObjectsLeaveTheRegistryWhenDestroyed) {
    const size_t before = AutoConfig::registeredCount();
    {
        BasicAutoConfig<std::string> value("a/b");
        EXPECT_EQ(AutoConfig::registeredCount(), before + 1);
    }
    EXPECT_EQ(AutoConfig::registeredCount(), before);
}

// Every mounted file system's copy of the file is a section: the one searched first wins.
TEST_F(AutoConfigPass, FileCopiesOfAllSearchPathsConfigureInSearchOrder) {
    temp.writeFile("first/engine.xml", "<root><system><notFoundBmp>first.dds</notFoundBmp></system></root>");
    temp.writeFile("second/engine.xml", "<root><system><notFoundBmp>second.dds</notFoundBmp>"
                                        "<paths><p>x</p></paths></system></root>");
    temp.writeFile("third/engine.xml", "<root><broken></root>");
    start({temp.join("first"), temp.join("second"), temp.join("third")});
    BasicAutoConfig<std::string> notFound("system/notFoundBmp");
    AutoConfigStrings paths("system/paths", "p");

    EXPECT_FALSE(AutoConfig::configureAll(std::string("missing.xml")));
    EXPECT_GE(AutoConfig::registeredCount(), 2u);

    EXPECT_TRUE(AutoConfig::configureAll(std::string("engine.xml")));
    EXPECT_EQ(notFound.value(), "first.dds");
    EXPECT_EQ(paths.value(), (std::vector<std::string>{"x"}));
    EXPECT_EQ(AutoConfig::registeredCount(), 0u);
}

} // namespace auto_config_tests
