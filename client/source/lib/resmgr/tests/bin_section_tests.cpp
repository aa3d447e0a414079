#include "resmgr/bin_section.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/log_capture.hpp"
#include "test_sections.hpp"
#include "testing/container_writer.hpp"
#include "tree_section.hpp"

namespace {

using meshfold::testing::ContainerLayout;
using meshfold::testing::ContainerWriter;
using resmgr_test::blockBytes;
using resmgr_test::Entries;
using resmgr_test::makeBlock;
using resmgr_test::RecordingParent;
using resmgr_test::visitAll;

DataSectionPtr openContainer(const ContainerWriter& writer) {
    return BinSection::creator()->load(DataSectionPtr(), "root", makeBlock(writer.bytes()));
}

Entries childrenOf(const DataSectionPtr& section) {
    Entries out;
    for (size_t i = 0; i < section->countChildren(); ++i) {
        DataSectionPtr child = section->openChild(i);
        out.emplace_back(child->sectionName(), blockBytes(child->asBinary()));
    }
    return out;
}

TEST(BinSection, CreatedSectionIsEmpty) {
    DataSectionPtr section = BinSection::creator()->create(DataSectionPtr(), "made");
    EXPECT_EQ(section->sectionName(), "made");
    EXPECT_EQ(section->countChildren(), 0u);
    EXPECT_EQ(section->bytes(), 0);
    EXPECT_FALSE(section->asBinary());
}

TEST(BinSection, ChildrenAreTheContainerEntriesAndBorrowItsBytes) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "xyz").add("bc", "wxyz"));
    BinaryBlockPtr block = section->asBinary(); // not yet parsed: the block as given
    EXPECT_EQ(childrenOf(section), (Entries{{"a", "xyz"}, {"bc", "wxyz"}}));

    BinaryBlockPtr childBlock = section->openChild(1)->asBinary();
    EXPECT_EQ(childBlock->cdata(), block->cdata() + 8); // no copy
}

// Children come from the section factory with the binary creator: an entry that looks like XML
// is still a binary section, whose bytes no XML parse has rewritten.
TEST(BinSection, ChildrenAreBinarySectionsEvenWhenTheyLookLikeXml) {
    DataSectionPtr section = openContainer(ContainerWriter().add("looks", " <root/>"));
    ASSERT_EQ(section->countChildren(), 1u);
    DataSectionPtr child = section->openChild(0);
    EXPECT_NE(dynamic_cast<BinSection*>(child.get()), nullptr);
    EXPECT_EQ(blockBytes(child->asBinary()), " <root/>");
}

TEST(BinSection, MalformedBlockGivesNoChildrenAndKeepsTheBlock) {
    // The first entry is fine, the second runs into the index: neither becomes a child.
    std::string bytes = ContainerWriter().add("good", "1234").add("bad", "5678").bytes();
    meshfold::testing::putU32(bytes, 4 + 8 + 28, 0x7FFF);
    BinaryBlockPtr block = makeBlock(bytes);
    DataSectionPtr section = BinSection::creator()->load(DataSectionPtr(), "root", block);
    EXPECT_EQ(section->countChildren(), 0u);
    EXPECT_EQ(section->asBinary().get(), block.get());
    EXPECT_EQ(section->bytes(), block->len());
}

TEST(BinSection, OpenChildOutOfRangeIsNull) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "x"));
    EXPECT_TRUE(section->openChild(0));
    EXPECT_FALSE(section->openChild(1));
    EXPECT_FALSE(section->openChild(static_cast<size_t>(-1)));
    EXPECT_FALSE(section->openChild(size_t{1} << 32)); // not taken modulo 2^32
}

TEST(BinSection, RepeatedNamesKeepTheirOrderAndTagOperationsTakeTheFirst) {
    DataSectionPtr section = openContainer(ContainerWriter().add("d", "1").add("e", "2").add("d", "3"));
    EXPECT_EQ(blockBytes(section->findChild("d")->asBinary()), "1");
    EXPECT_FALSE(section->findChild("D")); // byte for byte
    section->delChild(std::string_view("d"));
    EXPECT_EQ(childrenOf(section), (Entries{{"e", "2"}, {"d", "3"}}));
    section->delChild(std::string_view("missing"));
    EXPECT_EQ(section->countChildren(), 2u);
}

TEST(BinSection, DelChildBySectionUsesIdentity) {
    DataSectionPtr section = openContainer(ContainerWriter().add("d", "1").add("d", "2"));
    DataSectionPtr second = section->openChild(1);
    section->delChild(DataSectionPtr(new BinSection("d", makeBlock("1")))); // equal, not the same
    EXPECT_EQ(section->countChildren(), 2u);
    section->delChild(second);
    EXPECT_EQ(childrenOf(section), (Entries{{"d", "1"}}));
}

TEST(BinSection, NewSectionIsWrittenAfterTheExistingEntries) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "xyz").add("bc", "wxyz"));
    DataSectionPtr added = section->newSection("new");
    EXPECT_EQ(added->sectionName(), "new");
    EXPECT_EQ(added->asBinary()->len(), 0);

    const auto read = visitAll(section->asBinary());
    EXPECT_TRUE(read.ok);
    EXPECT_EQ(read.entries, (Entries{{"a", "xyz"}, {"bc", "wxyz"}, {"new", ""}}));
}

TEST(BinSection, BytesFollowsTheChildren) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "xyz"));
    section->newSection("b")->setBinary(makeBlock("12345"));
    const int64_t reported = section->bytes();
    EXPECT_EQ(reported, section->asBinary()->len());
    EXPECT_EQ(reported, static_cast<int64_t>(ContainerWriter().add("a", "xyz").add("b", "12345").bytes().size()));
}

TEST(BinSection, DelChildrenLeavesAnEmptyValue) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "xyz"));
    section->delChildren();
    EXPECT_EQ(section->countChildren(), 0u);
    BinaryBlockPtr value = section->asBinary();
    ASSERT_TRUE(value);
    EXPECT_EQ(value->len(), 0);
    EXPECT_EQ(section->bytes(), 0);
}

TEST(BinSection, RemovingEveryChildOneByOneLeavesAnEmptyValue) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "xyz").add("b", "q"));
    section->delChild(std::string_view("a"));
    section->delChild(section->openChild(0));
    EXPECT_EQ(section->bytes(), 0);
    EXPECT_EQ(section->asBinary()->len(), 0);
    EXPECT_EQ(section->countChildren(), 0u); // the removed entries do not come back
}

TEST(BinSection, ChildrenObtainedBeforeAValueReadStayPartOfTheSection) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "xyz").add("b", "q"));
    DataSectionPtr a = section->openChild(0);
    section->asBinary();
    a->setBinary(makeBlock("edited"));
    EXPECT_EQ(section->openChild(0).get(), a.get());
    EXPECT_EQ(visitAll(section->asBinary()).entries, (Entries{{"a", "edited"}, {"b", "q"}}));
}

TEST(BinSection, NestedChildrenAreWrittenBackAsOneContainer) {
    DataSectionPtr root = openContainer(ContainerWriter()
                                            .add("mesh", ContainerWriter().add("vertices", "vvvv").add("indices", "ii"))
                                            .add("name", "box"));
    DataSectionPtr mesh = root->findChild("mesh");
    ASSERT_EQ(mesh->countChildren(), 2u);
    mesh->findChild("indices")->setBinary(makeBlock("iiii"));
    mesh->newSection("uv")->setBinary(makeBlock("uu"));

    // Read the written container with a fresh section, not the edited one.
    DataSectionPtr reread = BinSection::creator()->load(DataSectionPtr(), "again", root->asBinary());
    EXPECT_EQ(childrenOf(reread->findChild("mesh")),
              (Entries{{"vertices", "vvvv"}, {"indices", "iiii"}, {"uv", "uu"}}));
    EXPECT_EQ(blockBytes(reread->findChild("name")->asBinary()), "box");
}

TEST(BinSection, SetBinaryStartsOverFromTheNewBlock) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "xyz"));
    DataSectionPtr old = section->openChild(0);
    EXPECT_TRUE(section->setBinary(makeBlock(ContainerWriter().add("p", "1").add("q", "2").bytes())));
    EXPECT_EQ(childrenOf(section), (Entries{{"p", "1"}, {"q", "2"}}));
    EXPECT_EQ(blockBytes(old->asBinary()), "xyz"); // an old handle keeps its own bytes alive
}

TEST(BinSection, SavesThroughItsParent) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "x"));
    {
        meshfold::testing::LogCapture log;
        EXPECT_FALSE(section->save());
        EXPECT_EQ(log.lines(),
                  std::vector<std::string>{"ERROR: [ResMgr] BinSection: Can't save a section without a parent.\n"});
    }
    SmartPointer<RecordingParent> parent(new RecordingParent);
    section->setParent(DataSectionPtr(parent.get()));
    EXPECT_TRUE(section->save());
    EXPECT_EQ(parent->saved, (std::vector<std::pair<std::string, bool>>{{"root", true}}));
}

TEST(BinSection, OtherTypedValuesAreDefaultsAndRefused) {
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "x"));
    BinaryBlockPtr before = section->asBinary();
    EXPECT_EQ(section->asInt(42), 42);
    EXPECT_EQ(section->asFloat(1.5f), 1.5f);
    EXPECT_EQ(section->asString("dflt"), "dflt");
    EXPECT_EQ(section->asVector3(Vector3(1, 2, 3)), Vector3(1, 2, 3));
    EXPECT_FALSE(section->setInt(7));
    EXPECT_FALSE(section->setString("text"));
    EXPECT_FALSE(section->setVector4(Vector4(1, 2, 3, 4)));
    EXPECT_EQ(section->asBinary().get(), before.get());
}

// A file of containers nested deeper than the reader goes: the section inside kMaxNestingDepth
// containers keeps its bytes as its value, with one ERROR, so copies and comparisons of the whole
// tree recurse no deeper than that (a few hundred kilobytes of nesting overflowed the stack).
TEST(BinSection, ContainersNestedBeyondTheLimitStayBytes) {
    const uint32_t limit = BinSection::kMaxNestingDepth;
    // levels[k]: the leaf inside k containers.
    std::vector<std::string> levels{"leaf"};
    for (uint32_t k = 0; k < limit + 10; ++k) {
        levels.push_back(ContainerWriter(ContainerLayout::NoMagicShortRecords).add("n", levels.back()).bytes());
    }
    meshfold::testing::LogCapture log;
    const DataSectionPtr root = BinSection::creator()->load(DataSectionPtr(), "root", makeBlock(levels.back()));
    DataSectionPtr deepest = root;
    uint32_t depth = 0;
    while (deepest->countChildren() != 0) {
        deepest = deepest->openChild(0);
        ++depth;
    }
    EXPECT_EQ(depth, limit);
    EXPECT_EQ(blockBytes(deepest->asBinary()), levels[10]);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ERROR: [ResMgr] BinSection: 'n' lies 1024 containers deep, the "
                                                    "most that is read; its entries are not read and its bytes stay "
                                                    "its value.\n"});

    SmartPointer<resmgr_test::TreeSection> copied = resmgr_test::TreeSection::make("root");
    copied->copy(root, true);
    uint32_t copiedDepth = 0;
    for (DataSectionPtr level = copied; level->countChildren() != 0; level = level->openChild(0)) {
        ++copiedDepth;
    }
    EXPECT_EQ(copiedDepth, limit);
    EXPECT_EQ(root->compare(root), 0);
    EXPECT_EQ(log.lines().size(), 1u);
}

// The writer reads its finished container back as a load would: a container the reader would not
// read (one inside kMaxNestingDepth others) is not written, with one ERROR, so no value is ever
// handed out that loads back as something else.
TEST(BinSection, ContainersALoadWouldNotReadBackAreNotWritten) {
    const struct {
        uint32_t levels; // sections made below the root, each inside the one before
        bool written;
    } cases[] = {{BinSection::kMaxNestingDepth, true}, {BinSection::kMaxNestingDepth + 1, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.levels);
        const DataSectionPtr root = BinSection::creator()->create(DataSectionPtr(), "root");
        DataSectionPtr deepest = root;
        for (uint32_t k = 0; k < c.levels; ++k) {
            deepest = deepest->newSection("n");
        }
        deepest->setBinary(makeBlock("leaf"));
        meshfold::testing::LogCapture log;
        const BinaryBlockPtr value = root->asBinary();
        ASSERT_EQ(value != nullptr, c.written) << log.lines().size();
        if (c.written) {
            EXPECT_TRUE(log.lines().empty());
            DataSectionPtr read = BinSection::creator()->load(DataSectionPtr(), "root", value);
            for (uint32_t k = 0; k < c.levels; ++k) {
                read = read->openChild(0);
                ASSERT_NE(read, nullptr) << k;
            }
            EXPECT_EQ(blockBytes(read->asBinary()), "leaf");
        } else {
            EXPECT_EQ(log.lines(),
                      std::vector<std::string>{"ERROR: [ResMgr] BinSection: Can't write section 'n': its container of "
                                               "1 entries would not load back (it lies deeper than containers are "
                                               "read).\n"});
        }
    }
}

// A section shared through the cache is read on some threads while others replace its value or
// drop its children: every reader sees a whole children list, the old one or the new one.
TEST(BinSection, ReadersOfTheChildrenBesideThreadsThatReplaceThem) {
    const ContainerWriter writer = ContainerWriter().add("a", "xyz").add("bc", "wxyz").add("d", "q");
    DataSectionPtr section = openContainer(writer);
    std::atomic<bool> done{false};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t) {
        readers.emplace_back([&] {
            while (!done) {
                const size_t count = section->countChildren();
                EXPECT_LE(count, 4u);
                for (size_t i = 0; i < 4; ++i) {
                    if (DataSectionPtr child = section->openChild(i)) {
                        EXPECT_FALSE(child->sectionName().empty());
                    }
                }
                section->findChild("bc");
                EXPECT_GE(section->bytes(), 0);
            }
        });
    }
    for (int i = 0; i < 300; ++i) {
        if (i % 3 == 0) {
            section->delChildren();
        } else if (i % 3 == 1) {
            section->setBinary(makeBlock(writer.bytes()));
        } else {
            section->newSection("n");
            section->delChild("a");
        }
    }
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
}

// A value rebuilt from the children is stored only over the state it was built from: a new value
// or a removal of every child made on another thread meanwhile is never undone.
TEST(BinSection, ARebuildOnAnotherThreadNeverUndoesANewValueOrARemoval) {
    DataSectionPtr section = openContainer(ContainerWriter().add("v", "start"));
    std::atomic<bool> done{false};
    std::thread rebuilder([&] {
        while (!done) {
            section->countChildren();
            section->asBinary();
        }
    });
    for (int i = 0; i < 2000; ++i) {
        const std::string value = std::to_string(i);
        section->setBinary(makeBlock(ContainerWriter().add("v", value).bytes()));
        const DataSectionPtr written = BinSection::creator()->load(DataSectionPtr(), "w", section->asBinary());
        ASSERT_EQ(childrenOf(written), (Entries{{"v", value}})) << i;
        section->delChildren();
        ASSERT_EQ(blockBytes(section->asBinary()), "") << i;
    }
    done = true;
    rebuilder.join();
}

// The parent is read and replaced in one locked step: a save beside a thread that changes the
// parent saves through one of the parents, whole.
TEST(BinSection, ASaveBesideAThreadThatChangesItsParent) {
    SmartPointer<RecordingParent> first(new RecordingParent);
    SmartPointer<RecordingParent> second(new RecordingParent);
    DataSectionPtr section = openContainer(ContainerWriter().add("a", "x"));
    section->setParent(DataSectionPtr(first.get()));
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done; ++i) {
            section->setParent(DataSectionPtr(i % 2 == 0 ? second.get() : first.get()));
        }
    });
    for (int i = 0; i < 500; ++i) {
        EXPECT_TRUE(section->save());
        EXPECT_EQ(section->sectionName(), "root");
    }
    done = true;
    changer.join();
    EXPECT_EQ(first->saved.size() + second->saved.size(), 500u);
}

} // namespace
