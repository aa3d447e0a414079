// Objects reach their manager from their destructors on any thread; the manager's end and device
// creation run on the main thread meanwhile.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "cstdrq/smartpointer.hpp"
#include "resmgr/identifiers.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/effects/effect_manager.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "tavi/geometry/geometry_data.hpp"
#include "tavi/geometry/geometry_manager.hpp"
#include "tavi/textures/base_texture.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "testing/drop_on_a_worker.hpp"
#include "testing/headless_renderer.hpp"

namespace manager_borrow_tests {

namespace {

// A texture that joins the texture manager's registry at the end of its own constructor.
class RegisteredTexture final : public Tavi::BaseTexture {
public:
    explicit RegisteredTexture(std::string id) : BaseTexture(std::move(id), ari::Pool::GPU_READ_WRITE) {
        joinTextureManager(*this);
    }
    ~RegisteredTexture() override { delFromManager(); }

    Tavi::ViewForBinding<ari::ShaderResourceView> srvForDrawing() const override {
        return {{}, Tavi::DeviceReading::noContext(), Tavi::TargetRecord::NOTHING_ASKED};
    }
    Tavi::TargetTexture textureToCopy() const override { return {}; }
    uint32_t width() const override { return 1; }
    uint32_t height() const override { return 1; }
    ari::ResourceFormat format() const override { return ari::ResourceFormat::L8; }
    uint32_t textureMemoryUsed() const override { return 1; }
    void reload() override {}
};

ResourceID idOf(const std::string& path) { return resmgr::getResourceId(path.c_str(), path.size()); }

// One kind of object that names its manager in its destructor: how the manager ends and is made
// again (as the render context's shut-down and device creation do), and how one object is made;
// the returned function holds the object's reference until it is dropped.
struct ManagerCase {
    const char* name;
    std::function<void()> end;
    std::function<void()> make;
    std::function<std::function<void()>(int)> object;
};

// Each object leaves the manager it finds whole, or finds none; none reaches a manager that went
// or one still being made (the sanitizers report any that does).
TEST(ManagerBorrowThreads, ObjectsDroppedOnAWorkerWhileTheirManagerEndsAndIsMadeAgain) {
    meshfold::testing::HeadlessRenderer renderer;
    ASSERT_TRUE(renderer.deviceCreated());
    const ManagerCase cases[] = {
        {"effects", [] { Tavi::EffectManager::destroy(); }, [] { Tavi::EffectManager::make(); },
         [](int i) {
             const SmartPointer<Tavi::ManagedEffect> effect(
                 Tavi::ManagedEffect::makeUnshared(idOf("shaders/e" + std::to_string(i) + ".fx")));
             return std::function<void()>([effect] {});
         }},
        {"geometry", [] { Tavi::GeometryManager::destroy(); }, [] { Tavi::GeometryManager::make(); },
         [](int i) {
             const SmartPointer<Tavi::GeometryData> geometry(
                 new Tavi::GeometryData(idOf("models/g" + std::to_string(i) + ".geometry")));
             return std::function<void()>([geometry] {});
         }},
        {"textures", [] { Tavi::TextureManager::fini(); }, [] { Tavi::TextureManager::init(); },
         [](int i) {
             const SmartPointer<Tavi::BaseTexture> texture(new RegisteredTexture("maps/t" + std::to_string(i)));
             return std::function<void()>([texture] {});
         }},
    };
    constexpr int ROUNDS = 6;
    constexpr int OBJECTS = 400;
    for (const ManagerCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (int round = 0; round != ROUNDS; ++round) {
            std::vector<std::function<void()>> held;
            for (int i = 0; i != OBJECTS; ++i)
                held.push_back(c.object(i));
            std::thread worker = meshfold::testing::dropOnAWorker(held);
            c.end();
            c.make();
            worker.join();
        }
    }
    renderer.shutDown();
}

} // namespace

} // namespace manager_borrow_tests
