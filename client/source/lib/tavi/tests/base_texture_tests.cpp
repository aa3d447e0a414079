// The base of every texture: its defaults and status changes, and its registration with the
// texture manager, which happens only while a manager exists and is keyed by the extensionless
// resource path and the system-memory flag.
#include "tavi/textures/base_texture.hpp"

#include "cstdrq/smartpointer.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "testing/log_capture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Tavi::BaseTexture;
using Tavi::TextureManager;

// The smallest concrete texture: it registers itself as the texture classes do, from its own
// constructor, which it may since its class is final. The same join from a class that is not final
// does not compile, nor does a call of the join itself (the texture manager's `add` included).
class PlainTexture final : public BaseTexture {
public:
    PlainTexture(std::string id, ari::Pool pool) : BaseTexture(std::move(id), pool) { joinTextureManager(*this); }
    ~PlainTexture() override { delFromManager(); }

    Tavi::ViewForBinding<ari::ShaderResourceView> srvForDrawing() const override {
        return {{}, Tavi::DeviceReading::noContext(), Tavi::TargetRecord::NOTHING_ASKED};
    }
    Tavi::TargetTexture textureToCopy() const override { return {}; }
    uint32_t width() const override { return 4; }
    uint32_t height() const override { return 2; }
    ari::ResourceFormat format() const override { return ari::ResourceFormat::L8; }
    uint32_t textureMemoryUsed() const override { return 8; }
};

std::vector<std::string> registered() {
    std::vector<std::string> ids;
    TextureManager::TextureMapContext context = TextureManager::instance()->getTextureMapContext();
    for (const auto& [id, texture] : context.map())
        ids.push_back(std::string(id.path, id.length) + (id.systemMemory ? " (system memory)" : "") + " -> " +
                      texture->resourceID());
    std::sort(ids.begin(), ids.end());
    return ids;
}

} // namespace

TEST(BaseTexture, DefaultsAndStatusWithoutAManager) {
    ASSERT_EQ(TextureManager::instance(), nullptr);
    SmartPointer<BaseTexture> texture(new PlainTexture("maps/rock.dds", ari::Pool::GPU_READ_WRITE));
    EXPECT_EQ(texture->refCount(), 1);
    EXPECT_EQ(texture->resourceID(), "maps/rock.dds");
    EXPECT_EQ(texture->pool(), ari::Pool::GPU_READ_WRITE);
    EXPECT_EQ(texture->status(), BaseTexture::STATUS_NOT_READY);
    EXPECT_EQ(texture->getArraySize(), 1u);
    EXPECT_EQ(texture->getLevelCount(), 0u);
    EXPECT_EQ(texture->mipSkip(), 0u);
    EXPECT_FALSE(texture->isCubeMap());
    EXPECT_FALSE(texture->isVolumeMap());
    EXPECT_FALSE(texture->reservedQuery());
    EXPECT_FALSE(texture->isStreaming());
    texture->setSRV(nullptr);
    texture->load();
    EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
    texture->release();
    EXPECT_EQ(texture->status(), BaseTexture::STATUS_NOT_READY);
    texture->reload();
    EXPECT_EQ(texture->status(), BaseTexture::STATUS_READY);
    // A texture made before the manager was never registered: it holds no link to any manager, and
    // its destruction leaves nothing and says nothing; the manager keeps its entry of the key.
    TextureManager::init();
    {
        const PlainTexture registeredLater("maps/rock.dds", ari::Pool::GPU_READ_WRITE);
        meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %*%v");
        texture = nullptr;
        EXPECT_EQ(registered(), std::vector<std::string>{"maps/rock -> maps/rock.dds"});
        EXPECT_EQ(log.text(), "");
    }
    EXPECT_TRUE(registered().empty());
    TextureManager::fini();
}

TEST(BaseTexture, RegistrationByExtensionlessPathAndMemoryKind) {
    TextureManager::init();
    meshfold::testing::LogCapture log(ZQ::LogLevel::TRACE, "%l: %*%v");
    auto* rock = new PlainTexture("maps/Rock.dds", ari::Pool::GPU_READ_WRITE);
    auto* rockInMemory = new PlainTexture("maps/rock.png", ari::Pool::STAGING);
    auto* noExtension = new PlainTexture("maps.v2/rock", ari::Pool::GPU_READ_WRITE);
    EXPECT_EQ(registered(), (std::vector<std::string>{"maps.v2/rock -> maps.v2/rock", "maps/Rock -> maps/Rock.dds",
                                                      "maps/rock (system memory) -> maps/rock.png"}));
    EXPECT_EQ(log.text(), "");

    // The same key without regard to case or extension replaces the entry; the replaced texture's
    // destruction then finds another texture under its key and leaves it.
    auto* replacement = new PlainTexture("MAPS/rock.tga", ari::Pool::GPU_READ_ONLY);
    EXPECT_EQ(log.text(), "WARNING: [Tavi] TextureManager::addInternal: replacing MAPS/rock.tga\n");
    delete rock;
    EXPECT_EQ(registered(), (std::vector<std::string>{"MAPS/rock -> MAPS/rock.tga", "maps.v2/rock -> maps.v2/rock",
                                                      "maps/rock (system memory) -> maps/rock.png"}));
    EXPECT_TRUE(log.contains("WARNING: [Tavi] TextureManager::delInternal: could not find texture maps/Rock.dds to "
                             "delete it\n"));
    delete replacement;
    delete rockInMemory;
    EXPECT_EQ(registered(), (std::vector<std::string>{"maps.v2/rock -> maps.v2/rock"}));

    // A texture still registered when the manager goes is named.
    log.clear();
    TextureManager::fini();
    EXPECT_EQ(log.text(), "INFO: [Tavi] -- Texture still in use at the end: maps.v2/rock\n");
    delete noExtension;
}
