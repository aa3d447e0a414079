// A directory listing of a mount hands out only names that are one path component: a name holding
// '\' or a drive form ("n:x.txt", "a:") is left out where it is listed, with a WARNING, so no
// walker of the resource root (reading by position, the root directory section and its iterator,
// reading a listed name, the eager configuration build) is led by it to another file, such as
// one of the current directory's.
#include <gtest/gtest.h>

#include <string>

#include "platform/path_component.hpp"
#include "resmgr/hierarchical_config.hpp"
#include "resmgr/zqresource.hpp"
#include "resource_root_fixture.hpp"
#include "testing/component_texts.hpp"

namespace listed_names_test {

class ListedNames : public resmgr_test::ResourceRoot {
protected:
    void TearDown() override {
        if (!before_.empty()) {
            EXPECT_TRUE(ZQResource::setCurrentDirectory(before_));
        }
        ResourceRoot::TearDown();
    }

    // Makes "work" the current directory, with a decoy at `decoy` below it.
    void decoyInCurrentDirectory(const std::string& decoy, const std::string& content) {
        temp.writeFile("work/" + decoy, content);
        if (before_.empty()) {
            before_ = ZQResource::getCurrentDirectory();
            ASSERT_TRUE(ZQResource::setCurrentDirectory(temp.join("work")));
        }
    }

    static std::string text(const BinaryBlockPtr& block) {
        return block ? std::string(block->cdata(), static_cast<size_t>(block->len())) : std::string();
    }
    static std::string bytesOf(const DataSectionPtr& section) { return text(section ? section->asBinary() : nullptr); }

private:
    std::string before_;
};

constexpr const char* kLeak = "<root><rule><pattern>.*</pattern><leak>1</leak></rule></root>";

TEST_F(ListedNames, NamesThatAreNoComponentAreNeverListed) {
    const struct {
        std::string name; // an entry of `where` in the mount, a file holding "inside"
        std::string where;
        std::string problem;
    } cases[] = {
        {"n:x.txt", "", "starts with a drive"},
        {"a:", "", "starts with a drive"},
        {"..\\x.txt", "", "holds a separator"},
        {"e:", "sub", "starts with a drive"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mount = "m" + std::to_string(&c - cases);
        const std::string prefix = c.where.empty() ? std::string() : c.where + "/";
        temp.writeFile(mount + "/" + prefix + c.name, "inside");
        temp.writeFile(mount + "/" + prefix + "z.txt", "Z");
        decoyInCurrentDirectory(c.name, "decoy");
        start({temp.join(mount)});
        IFileSystem& facade = *ZQResource::borrow()->fileSystem();

        log.clear();
        const std::vector<platform::fs::PathComponent> listed = facade.readDirectory(c.where);
        EXPECT_EQ(meshfold::testing::texts(listed), std::vector<std::string>{"z.txt"});
        EXPECT_TRUE(log.contains("WARNING: [ResMgr] WinFileSystem: Skipping the entry '" + c.name + "' of '"));
        EXPECT_TRUE(log.contains("': its name " + c.problem));
        EXPECT_EQ(text(facade.readFile(c.where, 0)), "Z");
        EXPECT_FALSE(facade.readFile(c.where, 1));
        // Every name the listing, the directory section and its iterator hand out reads inside.
        const DataSectionPtr directory =
            c.where.empty() ? ZQResource::borrow()->rootSection() : ZQResource::openSection(c.where);
        ASSERT_TRUE(directory);
        ASSERT_EQ(directory->countChildren(), 1u);
        EXPECT_EQ(directory->childSectionName(0), "z.txt");
        for (DataSectionIterator it = directory->begin(); it != directory->end(); ++it) {
            EXPECT_EQ(it.tag(), "z.txt");
            EXPECT_EQ(bytesOf(*it), "Z");
        }
        for (const platform::fs::PathComponent& name : listed) {
            const std::string path = platform::fs::joinPath(c.where, name);
            EXPECT_EQ(facade.getFileType(path, nullptr), FileType::FILE);
            const DataSectionPtr section = ZQResource::openSection(path);
            ASSERT_TRUE(section);
            EXPECT_EQ(bytesOf(section), "Z");
        }
        stop();
    }
}

// The eager configuration build walks the mount's directories: a directory "a:" is passed over,
// so the rules of the current directory's "a:/rules.xml" never reach a lookup.
TEST_F(ListedNames, ConfigurationBuildPassesOverADriveFormDirectory) {
    temp.writeFile("m/rules.xml", "<root><rule><pattern>.*</pattern><own>1</own></rule></root>");
    temp.writeFile("m/a:/rules.xml", kLeak);
    decoyInCurrentDirectory("a:/rules.xml", kLeak);
    start({temp.join("m")});
    HierarchicalConfig config("rules.xml", "");
    EXPECT_TRUE(log.contains("WinFileSystem: Skipping the entry 'a:' of '"));
    for (const char* path : {"a:/x.dds", "x.dds"}) {
        SCOPED_TRACE(path);
        const DataSectionPtr settings = config.get(path);
        ASSERT_TRUE(settings);
        EXPECT_FALSE(settings->openSection("leak"));
        EXPECT_TRUE(settings->openSection("own"));
    }
}

} // namespace listed_names_test
