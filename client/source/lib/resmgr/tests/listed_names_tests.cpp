// Names found in a directory listing of a mount are joined to their directory only when they are
// one path component: every walker of the resource root (reading by position, the root directory
// section, the eager configuration build) passes over any other name with a WARNING, so neither a
// '\' nor a drive form ("n:x.txt", "a:") leads it to another file, such as one of the current
// directory's.
#include <gtest/gtest.h>

#include <string>

#include "resmgr/hierarchical_config.hpp"
#include "resmgr/zqresource.hpp"
#include "resource_root_fixture.hpp"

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

    // The position of `name` in the listing of the mount's root.
    static size_t positionOf(const std::string& name) {
        const DataSectionPtr root = ZQResource::instance().rootSection();
        for (size_t i = 0; i < root->countChildren(); ++i) {
            if (root->childSectionName(i) == name) {
                return i;
            }
        }
        ADD_FAILURE() << name << " is not listed";
        return 0;
    }

private:
    std::string before_;
};

constexpr const char* kLeak = "<root><rule><pattern>.*</pattern><leak>1</leak></rule></root>";

TEST_F(ListedNames, NamesThatAreNoComponentReachNoWalker) {
    const struct {
        std::string name; // an entry of the mount's root, a file holding "inside"
        std::string problem;
    } cases[] = {
        {"n:x.txt", "starts with a drive"},
        {"a:", "starts with a drive"},
        {"..\\x.txt", "holds a separator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string mount = "m" + std::to_string(&c - cases);
        temp.writeFile(mount + "/" + c.name, "inside");
        temp.writeFile(mount + "/z.txt", "Z");
        decoyInCurrentDirectory(c.name, "decoy");
        start({temp.join(mount)});
        const size_t position = positionOf(c.name);

        log.clear();
        EXPECT_FALSE(ZQResource::instance().fileSystem()->readFile("", position));
        EXPECT_TRUE(log.contains("WARNING: [ResMgr] WinFileSystem: Skipping the entry '" + c.name +
                                 "' of '': its name " + c.problem));
        log.clear();
        EXPECT_FALSE(ZQResource::instance().rootSection()->openChild(position));
        EXPECT_TRUE(log.contains("WARNING: [ResMgr] DirSection: Skipping the entry '" + c.name + "' of '"));
        EXPECT_TRUE(log.contains("': its name " + c.problem));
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
    EXPECT_TRUE(log.contains("skipping the entry 'a:' of '': its name starts with a drive"));
    for (const char* path : {"a:/x.dds", "x.dds"}) {
        SCOPED_TRACE(path);
        const DataSectionPtr settings = config.get(path);
        ASSERT_TRUE(settings);
        EXPECT_FALSE(settings->openSection("leak"));
        EXPECT_TRUE(settings->openSection("own"));
    }
}

} // namespace listed_names_test
