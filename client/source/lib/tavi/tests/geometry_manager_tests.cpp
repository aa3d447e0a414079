// The geometry manager: one shared geometry per file, read once while it lives; the device's loss
// and re-creation dropping and rebuilding every geometry's buffers (in one task on the
// "Immediate queue" when the task system runs, else at once); files gone or damaged since their
// first load leaving their geometry empty with an ERROR; draws meanwhile never meeting a rebuild.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../ari/tests/fatal_test_support.hpp"
#include "cstdrq/concurrency/sync_objects.hpp"
#include "cstdrq/tasks/task_graph.hpp"
#include "cstdrq/tasks/task_manager.hpp"
#include "first_load_hold.hpp"
#include "geometry_fixture.hpp"
#include "tavi/geometry/geometry_data.hpp"
#include "tavi/render_command_context.hpp"
#include "tavi/textures/render_target.hpp"
#include "testing/effect_samples.hpp"
#include "testing/process_watch.hpp"
#include "windowing/windowing_types.hpp"
#include "xjfx/effect.hpp"

// The file's own names, apart from those of the test files a unity build compiles with it.
namespace geometry_manager_tests {

namespace {

using namespace geometry_test;
using meshfold::testing::GeometryWriter;
using Tavi::GeometryData;

constexpr uint32_t OPAQUE_CONTEXT = 2;

ResourceID idOf(const std::string& path) { return resmgr::getResourceId(path.c_str(), path.size()); }

using GeometryManagerTest = GeometryTest;

// A drawable effect binding: the sample effect's "Color" technique (a vertex and a pixel shader),
// with a 64 x 64 target to draw into.
struct DrawBinding {
    explicit DrawBinding(Tavi::RenderContext& rc) : effect(&rc, "geometry draw") {
        const std::string bytes = meshfold::testing::richEffect().bytes();
        EXPECT_EQ(effect.init(rc.effectInterface(), bytes.data(), bytes.size()), 0);
        binding = effect.createEffectBinding();
        binding->setTechnique(effect.getTechniqueByName("Color"));
        Tavi::RenderTargetParams params;
        params.m_origWidth = 64;
        params.m_origHeight = 64;
        params.m_format = ari::ResourceFormat::A8R8G8B8;
        target.createWithParams(params);
    }
    // A reset context drawing into the target.
    void prepare(Tavi::RenderCommandContext& context) {
        context.reset();
        context.setRenderTarget(&target, nullptr);
    }
    Xjfx::Effect effect;
    std::unique_ptr<Xjfx::EffectBinding> binding;
    Tavi::RenderTarget target{"geometry draw/target"};
};

TEST_F(GeometryManagerTest, OneGeometryPerFileReadOnce) {
    const SmartPointer<GeometryData> first = load(sampleModel());
    ASSERT_TRUE(first);
    // The file is not read again while the geometry lives.
    std::filesystem::remove(dir().join(kPath));
    EXPECT_EQ(manager()->get(idOf(kPath)).get(), first.get());
    EXPECT_EQ(manager()->get(kPath).get(), first.get());
}

TEST_F(GeometryManagerTest, AReleasedGeometryIsReadAgain) {
    SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    geometry = nullptr;
    GeometryWriter bigger = sampleModel();
    bigger.indices.push_back(bigger.indices[0]);
    geometry = load(bigger);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->mergedIndices().size(), 2u);
}

TEST_F(GeometryManagerTest, APathNotYetKnownIsEnteredAndLoaded) {
    const std::string path = "vehicles/b/new.geometry";
    dir().writeFile(path, sampleModel().bytes());
    const SmartPointer<GeometryData> geometry = manager()->get(path);
    ASSERT_TRUE(geometry);
    EXPECT_EQ(geometry->getResourcePath(), path);
    EXPECT_EQ(geometry->getResourceId(), idOf(path));
}

TEST_F(GeometryManagerTest, AMissingFileIsNoGeometry) {
    errors.clear();
    EXPECT_FALSE(manager()->get("vehicles/c/missing.geometry"));
    EXPECT_TRUE(errors.lines().empty()) << errors.text();
}

TEST_F(GeometryManagerTest, WithOnlyThePlaceholderNothingIsRebuilt) {
    spy.record.clearEvents();
    manager()->deleteManagedObjects();
    (void)manager()->createManagedObjects();
    manager()->waitForCreateManagedObjects();
    EXPECT_TRUE(spy.record.eventsStartingWith("create ").empty());
    EXPECT_TRUE(spy.record.eventsStartingWith("release ").empty());
}

// Any thread may hold a geometry across the manager's end: it is named, lives on with its holder,
// and dropped afterwards on another thread it finds no manager and leaves nothing behind.
TEST_F(GeometryManagerTest, AGeometryHeldAcrossTheManagersEndIsNamedAndOutlivesIt) {
    SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    {
        const meshfold::testing::LogCapture log(ZQ::LogLevel::INFO);
        Tavi::GeometryManager::destroy();
        EXPECT_EQ(log.text(), "INFO: [Tavi] -- Geometry still in use at the end: " + std::string(kPath) + "\n");
    }
    EXPECT_EQ(geometry->getResourcePath(), kPath);
    std::thread([&geometry] { geometry = nullptr; }).join();
}

// A worker took its borrow of the manager before the end began and loads a geometry on it once the
// end has closed the registry: the load is refused (nothing handed out, with a WARNING), while the
// end still waits for the borrow, so no buffers outlive the manager unknown to it.
TEST_F(GeometryManagerTest, ALoadOnAThreadsBorrowTakenBeforeTheEndIsRefused) {
    const ResourceID id = write(kPath, sampleModel().bytes());
    std::atomic<bool> inside{false};
    SmartPointer<GeometryData> loaded;
    const meshfold::testing::LogCapture log(ZQ::LogLevel::INFO);
    std::thread worker([&] {
        const auto manager = Singleton<Tavi::GeometryManager>::borrow();
        inside = true;
        while (Singleton<Tavi::GeometryManager>::exists())
            std::this_thread::yield();
        loaded = manager->get(id);
    });
    while (!inside.load())
        std::this_thread::yield();
    Tavi::GeometryManager::destroy();
    worker.join();
    EXPECT_FALSE(loaded);
    EXPECT_EQ(log.text(), "WARNING: [Other] GeometryManager::get: the manager has ended; '" + std::string(kPath) +
                              "' is not handed out\n");
    Tavi::GeometryManager::make();
}

// The rebuild task waits behind tasks that hold every worker of its queue, or its queue is closed
// by finiTaskManager before it ran (and drops it): whoever waits for the rebuild does it itself
// instead of waiting for a task that may never come.
using GeometryRebuildThreads = GeometryTest;

TEST_F(GeometryRebuildThreads, ARebuildNoTaskStartedIsDoneByItsWaiter) {
    const GeometryWriter w = sampleModel();
    for (const bool closeTheQueue : {false, true}) {
        SCOPED_TRACE(closeTheQueue ? "the queue closes" : "the workers are busy");
        Concurrency::initTaskManager(false);
        const SmartPointer<GeometryData> geometry = load(w);
        ASSERT_TRUE(geometry);
        manager()->deleteManagedObjects();
        struct Gate {
            std::atomic<uint32_t> held{0};
            core::concurrency::Event release;
        } gate;
        const uint32_t workers = Concurrency::getThreadCount(Concurrency::QueueType::Immediate);
        for (uint32_t i = 0; i != workers; ++i) {
            Concurrency::executeAsync(
                [](Concurrency::TaskContext& context) {
                    auto& g = *static_cast<Gate*>(context.userData);
                    g.held.fetch_add(1);
                    g.release.wait(60000);
                },
                &gate, Concurrency::QueueType::Immediate, false);
        }
        ASSERT_TRUE(meshfold::testing::eventually([&] { return gate.held.load() == workers; }, 10000));
        (void)manager()->createManagedObjects(); // queued behind the held workers
        std::thread fini;
        if (closeTheQueue) {
            fini = std::thread([] { Concurrency::finiTaskManager(); });
            ASSERT_TRUE(meshfold::testing::eventually(
                [] { return Concurrency::findQueueLink(Concurrency::QueueType::Immediate) == nullptr; }, 10000));
        }
        Tavi::GeometryManager* const waiter = manager().get();
        const bool done = meshfold::testing::finishesWithin(10000, [waiter] { waiter->waitForCreateManagedObjects(); });
        gate.release.notify();
        if (fini.joinable()) {
            fini.join();
        } else {
            Concurrency::finiTaskManager();
        }
        EXPECT_TRUE(done);
        EXPECT_NE(geometry->mergedIndices()[0].getBuffer(), nullptr);
        EXPECT_EQ(geometry->mergedIndices()[0].getIndicesCount(), 6u);
        EXPECT_EQ(geometry->mergedVertices()[0].getVertexCount(), 4u);
    }
}

// Each test in both forms: the rebuild as a task of the running task system, or at once.
class GeometryRebuild : public GeometryTest, public ::testing::WithParamInterface<bool> {
protected:
    GeometryRebuild() {
        if (GetParam()) {
            Concurrency::initTaskManager(false);
        }
    }
    ~GeometryRebuild() override {
        if (GetParam()) {
            Concurrency::finiTaskManager();
        }
    }

    // The device is lost and made again: every geometry's buffers go and come back.
    void loseAndResetDevice() {
        spy.script.deviceStatus = ari::OpStatus::FAIL;
        renderer.rc().changeDisplayMode(renderer.rc().swapChain()->presentParameters());
        ASSERT_TRUE(renderer.rc().isDeviceLost());
        spy.script.deviceStatus = ari::OpStatus::OK;
        ASSERT_TRUE(
            renderer.rc().resetDevice(ZQ::Windowing::DisplayMode{}, ZQ::Windowing::WindowMode::WINDOWED, false));
        manager()->waitForCreateManagedObjects();
    }

    void expectLoadedAsWritten(const GeometryData& geometry, const GeometryWriter& w) {
        ASSERT_EQ(geometry.mergedVertices().size(), w.vertices.size());
        for (size_t i = 0; i < w.vertices.size(); ++i) {
            EXPECT_EQ(contentsOf(geometry.mergedVertices()[i].getBuffer()), w.vertices[i].data);
        }
        ASSERT_EQ(geometry.mergedIndices().size(), w.indices.size());
        for (size_t i = 0; i < w.indices.size(); ++i) {
            EXPECT_EQ(contentsOf(geometry.mergedIndices()[i].getBuffer()), w.indices[i].data);
        }
    }

    void expectEmpty(const GeometryData& geometry) {
        for (const Tavi::Vertices& vertices : geometry.mergedVertices()) {
            EXPECT_EQ(vertices.getVertexCount(), 0u);
            EXPECT_EQ(vertices.getBuffer(), nullptr);
        }
        for (const Tavi::Primitive& primitive : geometry.mergedIndices()) {
            EXPECT_EQ(primitive.getIndicesCount(), 0u);
            EXPECT_EQ(primitive.getBuffer(), nullptr);
        }
    }
};

INSTANTIATE_TEST_SUITE_P(TaskSystem, GeometryRebuild, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& p) {
    return p.param ? "TaskThreads" : "NoTaskThreads";
});

TEST_P(GeometryRebuild, ALostDeviceRebuildsEveryGeometry) {
    const GeometryWriter w = sampleModel();
    const SmartPointer<GeometryData> geometry = load(w);
    ASSERT_TRUE(geometry);
    // Counted by the device's creations: a new buffer may well take the freed one's address.
    const size_t created = spy.record.eventsStartingWith("create Buffer").size();
    loseAndResetDevice();
    EXPECT_GT(spy.record.eventsStartingWith("create Buffer").size(), created);
    expectLoadedAsWritten(*geometry, w);
    EXPECT_EQ(geometry->mergedIndices()[0].getIndicesCount(), 6u);
    EXPECT_EQ(geometry->mergedVertices()[0].getVertexCount(), 4u);
}

// A geometry loaded on first use on a worker is held inside its load (at its first buffer) while
// the main thread runs the device walks: the geometry joins the registry with them applied once,
// without buffers while the device's objects are gone and rebuilt from its file once they are back.
TEST_P(GeometryRebuild, AWalkDuringAFirstLoadOnAnotherThreadIsAppliedOnce) {
    const GeometryWriter w = sampleModel();
    for (const bool madeAgain : {false, true}) {
        SCOPED_TRACE(madeAgain ? "released and made again" : "released");
        SmartPointer<GeometryData> geometry;
        const first_load_hold::Held held = first_load_hold::walkDuringFirstLoad(
            spy.script, "Buffer", [&] { geometry = load(w); },
            [&] {
                manager()->deleteManagedObjects();
                if (madeAgain) {
                    (void)manager()->createManagedObjects();
                    manager()->waitForCreateManagedObjects();
                }
            });
        ASSERT_TRUE(held.reached);
        EXPECT_FALSE(held.timedOut);
        ASSERT_TRUE(geometry);
        EXPECT_EQ(manager()->get(kPath).get(), geometry.get());
        if (madeAgain) {
            expectLoadedAsWritten(*geometry, w);
        } else {
            EXPECT_EQ(geometry->mergedIndices()[0].getBuffer(), nullptr);
            EXPECT_EQ(geometry->mergedVertices()[0].getBuffer(), nullptr);
            (void)manager()->createManagedObjects();
            manager()->waitForCreateManagedObjects();
            expectLoadedAsWritten(*geometry, w);
        }
    }
}

// A file gone or changed since its first load is an ERROR and leaves its geometry without
// buffers; its lookups still answer and its draws bind nothing. The next rebuild from a sound
// file brings the buffers back.
TEST_P(GeometryRebuild, FilesGoneOrDamagedLeaveTheirGeometryEmpty) {
    const GeometryWriter w = sampleModel();
    GeometryWriter otherCounts = w;
    otherCounts.vertices.push_back(w.vertices[0]);
    GeometryWriter smaller = w;
    smaller.vertices[0].data.resize(smaller.vertices[0].data.size() / 2);
    GeometryWriter damaged = w;
    damaged.indices[0].strideInBytes = 4;
    // The same buffers, but the section's vertices start elsewhere: draws would use old ranges.
    GeometryWriter moved = w;
    moved.verticesMapping[0].itemsOffset = 1;
    moved.verticesMapping[0].itemsCount = 3;
    GeometryWriter renamed = w;
    renamed.indicesMapping[0].mappingId = stringId("hull.other");
    // As many vertices, in another format: effects were matched to the first.
    const char* const otherFormat = "set3/xyznuvrpc";
    GeometryWriter reformatted = w;
    reformatted.vertices[0] = {otherFormat, static_cast<uint16_t>(strideOf(otherFormat)),
                               vertexBytes(4, strideOf(otherFormat))};
    const struct Case {
        const char* what;
        std::string file; // empty: the file is gone
        std::string message;
    } cases[] = {
        {"the file is gone", "", ""},
        {"the file no longer unpacks", std::string(8, '\x7F'), "unpackBinaryGeometry"},
        {"other buffer counts", otherCounts.bytes(), "now has 2 vertex and 1 index buffers instead of 1 and 1"},
        {"a buffer too small for the mappings", smaller.bytes(), "lies outside merged buffer 0 of 2 items"},
        {"a record breaking the rules", damaged.bytes(), "has format 0 with 4 bytes per index"},
        {"a section moved inside the same buffer", moved.bytes(),
         "now maps its sections differently: vertex mapping 0 of 1 differs from the 1 kept"},
        {"a section renamed", renamed.bytes(),
         "now maps its sections differently: index mapping 0 of 1 differs from the 1 kept"},
        {"another vertex format", reformatted.bytes(),
         std::string("now has vertex format '") + otherFormat + "' instead of '" + kFormat + "'"},
    };
    const SmartPointer<GeometryData> geometry = load(w);
    ASSERT_TRUE(geometry);
    const Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.file.empty()) {
            std::filesystem::remove(dir().join(kPath));
        } else {
            dir().writeFile(kPath, c.file);
        }
        errors.clear();
        loseAndResetDevice();
        expectEmpty(*geometry);
        EXPECT_NE(errors.text().find(c.message), std::string::npos) << errors.text();
        ASSERT_FALSE(errors.lines().empty());
        EXPECT_EQ(errors.lines().back(),
                  "ERROR: [Other] GeometryManager::createManagedObjects: unable to reload geometry " + kPath + "\n");

        const auto info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
        ASSERT_TRUE(info.has_value());
        info->primitive->setPrimitives(*context);
        EXPECT_EQ(context->getIndices(), nullptr);
        info->vertices->setVertices(*context, false);
        EXPECT_EQ(context->getStreamMask() & 1u, 0u);
        // An empty element draws nothing (a null binding would be fatal otherwise).
        info->primitive->drawInstancedPrimitive(*context, nullptr, info->group, 1, 0);

        dir().writeFile(kPath, w.bytes());
        loseAndResetDevice();
        expectLoadedAsWritten(*geometry, w);
    }
}

// A draw reads the index buffer the context holds: after a bind, a release or a rebuild of the
// element (as the manager's worker does after a device reset) leaves the context holding no
// buffer or a dropped one, and the draw records nothing until the element is bound again.
TEST_P(GeometryRebuild, ADrawAfterARebuildBetweenBindAndDrawRecordsNothing) {
    const SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    const auto info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
    ASSERT_TRUE(info.has_value());
    const Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    DrawBinding draw(renderer.rc());
    draw.prepare(*context);
    const auto bindAndDraw = [&] {
        info->primitive->setPrimitives(*context);
        info->vertices->setVertices(*context, false);
        info->primitive->drawInstancedPrimitive(*context, draw.binding.get(), info->group, 1, 0);
    };
    const struct Case {
        const char* what;
        bool releasedAtTheBind;
        std::function<void()> betweenBindAndDraw;
    } cases[] = {
        {"bound while released, rebuilt before the draw", true,
         [&] {
             (void)manager()->createManagedObjects();
             manager()->waitForCreateManagedObjects();
         }},
        {"bound while loaded, released before the draw", false, [&] { manager()->deleteManagedObjects(); }},
        {"bound while loaded, released and rebuilt before the draw", false,
         [&] {
             manager()->deleteManagedObjects();
             (void)manager()->createManagedObjects();
             manager()->waitForCreateManagedObjects();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.releasedAtTheBind) {
            manager()->deleteManagedObjects();
        }
        info->primitive->setPrimitives(*context);
        c.betweenBindAndDraw();
        const uint64_t before = context->getListSize();
        info->primitive->drawInstancedPrimitive(*context, draw.binding.get(), info->group, 1, 0);
        EXPECT_EQ(context->getListSize(), before);
        (void)manager()->createManagedObjects();
        manager()->waitForCreateManagedObjects();
        // Bound again, the context holds the element's current buffer (the sample effect's pass
        // is not drawable with this vertex format, so the draw itself records nothing here).
        bindAndDraw();
        EXPECT_EQ(context->getIndices(), info->primitive->getBuffer());
        EXPECT_NE(context->getIndices(), nullptr);
        context->clearCommandList();
        draw.prepare(*context);
    }
    context->clearCommandList();
}

// A render thread binding and drawing a geometry while the main thread drops and rebuilds its
// buffers records draws only of buffers the element holds at the draw, and never ends the
// process (the thread sanitizer checks the accesses).
TEST_P(GeometryRebuild, RenderThreadDrawsDuringRebuildsDrawOnlyCurrentBuffers) {
    const SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    const auto info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
    ASSERT_TRUE(info.has_value());
    const Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    DrawBinding draw(renderer.rc());
    std::atomic<bool> done{false};
    std::atomic<int> draws{0};
    std::thread render([&] {
        while (!done) {
            draw.prepare(*context);
            info->primitive->setPrimitives(*context);
            info->vertices->setVertices(*context, false);
            info->primitive->drawInstancedPrimitive(*context, draw.binding.get(), info->group, 1, 0);
            draws += static_cast<int>(context->getListSize());
            context->clearCommandList();
        }
    });
    for (int cycle = 0; cycle < 20; ++cycle) {
        manager()->deleteManagedObjects();
        (void)manager()->createManagedObjects();
    }
    manager()->waitForCreateManagedObjects();
    done = true;
    render.join();
    // Once the buffers stay, a bind gives the context the element's current buffer.
    draw.prepare(*context);
    info->primitive->setPrimitives(*context);
    EXPECT_EQ(context->getIndices(), info->primitive->getBuffer());
    info->primitive->drawInstancedPrimitive(*context, draw.binding.get(), info->group, 1, 0);
    context->clearCommandList();
    expectLoadedAsWritten(*geometry, sampleModel());
}

// A geometry whose first load was under way while the device was dropped and rebuilt (its
// vertex buffer refused by the lost device, the walks looking at the registry before it was
// entered) is rebuilt once registered, instead of staying without buffers for good.
TEST_P(GeometryRebuild, AGeometryBuiltWhileTheDeviceWentAndCameBackIsRebuilt) {
    int creations = 0;
    spy.script.onCreateBuffer = [&] {
        ++creations;
        if (creations == 1) {
            // The vertex buffer: the device is lost.
            spy.script.deviceStatus = ari::OpStatus::FAIL;
            spy.script.createStatus = ari::OpStatus::FAIL;
        } else if (creations == 2) {
            // The index buffer: the device came back, its walks ran over the registry meanwhile.
            spy.script.deviceStatus = ari::OpStatus::OK;
            spy.script.createStatus = ari::OpStatus::OK;
            manager()->deleteManagedObjects();
            (void)manager()->createManagedObjects();
            manager()->waitForCreateManagedObjects();
        }
    };
    const GeometryWriter w = sampleModel();
    const SmartPointer<GeometryData> geometry = load(w);
    spy.script.onCreateBuffer = nullptr;
    ASSERT_TRUE(geometry);
    expectLoadedAsWritten(*geometry, w);
    EXPECT_EQ(geometry->mergedVertices()[0].getVertexCount(), 4u);
}

// A loss right after a re-creation waits for the rebuild before dropping the buffers.
TEST_P(GeometryRebuild, DeletingRightAfterCreatingWaitsForTheRebuild) {
    const SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    manager()->deleteManagedObjects();
    spy.record.clearEvents();
    (void)manager()->createManagedObjects();
    manager()->deleteManagedObjects();
    EXPECT_EQ(spy.record.eventsStartingWith("create Buffer with data").size(), 2u);
    expectEmpty(*geometry);
}

// Render threads binding and drawing a geometry while its buffers are dropped and rebuilt never
// see an element half built (the thread sanitizer checks the accesses).
TEST_P(GeometryRebuild, RenderThreadBindsDuringRebuildsSeeWholeElements) {
    const SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    const auto info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
    ASSERT_TRUE(info.has_value());
    const Tavi::RenderCommandContextPtr context = renderer.rc().createRenderCommandContext(OPAQUE_CONTEXT, 16, 4096);
    std::atomic<bool> done{false};
    std::thread render([&] {
        while (!done) {
            info->primitive->setPrimitives(*context);
            info->vertices->setVertices(*context, false);
        }
    });
    for (int cycle = 0; cycle < 20; ++cycle) {
        manager()->deleteManagedObjects();
        (void)manager()->createManagedObjects();
    }
    manager()->waitForCreateManagedObjects();
    done = true;
    render.join();
    expectLoadedAsWritten(*geometry, sampleModel());
}

// Reader threads calling every getter of a geometry and its elements while the buffers are
// dropped and rebuilt get whole answers: those of a loaded or of a released element (the thread
// sanitizer checks the accesses).
TEST_P(GeometryRebuild, ReaderThreadsCallEveryGetterDuringRebuilds) {
    const SmartPointer<GeometryData> geometry = load(sampleModel());
    ASSERT_TRUE(geometry);
    const Tavi::Vertices& vertices = geometry->mergedVertices()[0];
    const Tavi::Primitive& primitive = geometry->mergedIndices()[0];
    const Tavi::PrimitiveVertexFormat* format = Tavi::PrimitiveVertexFormat::findByGPUFormatName(kFormat);
    const size_t elements = vertices.getVertexFormat().elements.size();
    // A count is that of the loaded element, or 0 while it is released.
    const auto countOf = [](uint32_t count, uint32_t loaded) { return count == loaded || count == 0; };
    const struct Getter {
        const char* name;
        std::function<bool()> whole;
    } getters[] = {
        {"getVertexCount", [&] { return countOf(vertices.getVertexCount(), 4); }},
        {"getStride", [&] { return vertices.getStride() == strideOf(kFormat); }},
        {"formatName", [&] { return vertices.formatName() == kFormat; }},
        {"getPrimitiveVertexFormat", [&] { return vertices.getPrimitiveVertexFormat() == format; }},
        {"getVertexFormat", [&] { return vertices.getVertexFormat().elements.size() == elements; }},
        // Null or a buffer are both answers of a whole element; the sanitizer checks the read.
        {"Vertices::getBuffer", [&] { return (static_cast<void>(vertices.getBuffer()), true); }},
        {"getIndicesCount", [&] { return countOf(primitive.getIndicesCount(), 6); }},
        {"getIndexFormat", [&] { return primitive.getIndexFormat() == ari::IndexFormat::INDEX_16; }},
        {"Primitive::getBuffer", [&] { return (static_cast<void>(primitive.getBuffer()), true); }},
        {"hasElements", [&] { return geometry->hasElements(); }},
        {"getPrimitives",
         [&] {
             const auto info = geometry->getPrimitives(stringId("hull.indices"), stringId("hull.vertices"));
             return info && info->group.verticesCount == 4 && info->group.primitivesCount == 2;
         }},
        {"getMappingName",
         [&] { return geometry->getMappingName(stringId("hull.indices")) == kPath + ":hull.indices"; }},
        {"getResourcePath", [&] { return geometry->getResourcePath() == kPath; }},
    };
    std::atomic<bool> done{false};
    std::vector<std::vector<std::string>> broken(4);
    std::vector<std::thread> readers;
    for (std::vector<std::string>& mine : broken) {
        readers.emplace_back([&] {
            while (!done) {
                for (const Getter& getter : getters) {
                    if (!getter.whole()) {
                        mine.push_back(getter.name);
                    }
                }
            }
        });
    }
    for (int cycle = 0; cycle < 100; ++cycle) {
        manager()->deleteManagedObjects();
        (void)manager()->createManagedObjects();
    }
    manager()->waitForCreateManagedObjects();
    done = true;
    for (std::thread& reader : readers) {
        reader.join();
    }
    for (const std::vector<std::string>& mine : broken) {
        EXPECT_TRUE(mine.empty()) << mine.front();
    }
    expectLoadedAsWritten(*geometry, sampleModel());
}

} // namespace

} // namespace geometry_manager_tests
