// The loaders of skeleton and visual prototypes over a resource root mounted on a temporary
// directory, whose prototype database keeps the resource paths and the name texts. The
// records a test fills are released at its end as the database releases its own.
#pragma once

#include "red/data/destroy_arrays.hpp"
#include "resmgr/zqresource.hpp"
#include "testing/log_capture.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class PrototypeLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(ZQResource::init(std::vector<std::string>{m_dir.path()}));
        ASSERT_TRUE(ZQResource::borrow()->initPrototypeDatabase(true));
    }
    void TearDown() override { EXPECT_EQ(ZQResource::fini(), StepAnswer::DONE); }

    static ResourceID idOf(const std::string& path) { return resmgr::getResourceId(path.c_str(), path.size()); }
    static StringID nameId(const std::string& text) { return resmgr::makeStringId(text).value(); }

    // Writes an XML file whose root element holds `body`.
    void writeXml(const std::string& path, const std::string& body) {
        m_dir.writeFile(path, "<root>" + body + "</root>");
    }

    template <typename Record>
    static void release(Record& record) {
        red::ppa::Traceback tb;
        EXPECT_TRUE(red::data::destroyArrays(tb, record));
    }

    meshfold::testing::TempDir m_dir;
    meshfold::testing::LogCapture m_log;
};
