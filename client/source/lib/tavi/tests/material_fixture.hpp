// Test support for materials: the managed-effect fixture with a material manager, and a writer of
// material effects: one uniform buffer "Material" of chosen variables, shader resource views,
// techniques and annotation lists, laid out by the effect image writer.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "managed_effect_fixture.hpp"
#include "tavi/materials/material.hpp"
#include "tavi/materials/material_manager.hpp"
#include "tavi/materials/material_to_effect_info.hpp"
#include "tavi/render_context.hpp"
#include "tavi/textures/base_texture.hpp"
#include "tavi/textures/texture_views.hpp"

// Type indices of MaterialEffect's type table.
enum MaterialType : uint32_t {
    FLOAT,
    FLOAT2,
    FLOAT3,
    FLOAT4,
    FLOAT4X4,
    TEXTURE2D,
    RWTEXTURE,
    INT4,
    // struct Inst { float a; float3 b; float2 c; float d; }
    INST,
    INT,
};

struct MaterialEffect {
    // Annotation list 0 makes a parameter artist-editable ("UIName").
    static constexpr int32_t EDITABLE = 0;

    MaterialEffect() {
        using meshfold::testing::EffectType;
        w.types = {
            {"float", 3, 1, 1, 1, 4, {}},
            {"float2", 3, 2, 2, 1, 8, {}},
            {"float3", 3, 2, 3, 1, 12, {}},
            {"float4", 3, 2, 4, 1, 16, {}},
            {"float4x4", 3, 3, 4, 4, 64, {}},
            {"Texture2D", 5, 4, 1, 1, 0, {}},
            {"RWTexture", 6, 4, 1, 1, 0, {}},
            {"int4", 1, 2, 4, 1, 16, {}},
            {"Inst",
             0,
             5,
             0,
             0,
             32,
             {{0, "a", {}, FLOAT, 0}, {0, "b", {}, FLOAT3, 4}, {0, "c", {}, FLOAT2, 16}, {0, "d", {}, FLOAT, 24}}},
            {"int", 1, 1, 1, 1, 4, {}},
        };
        w.uniformBuffers = {{0, "Material", -1, {}, ""}};
        w.annotationLists = {{{"UIName", 5, std::string("Value", 6)}}};
        technique("Color");
    }

    // A list of annotations; returns its index.
    int32_t annotations(std::vector<meshfold::testing::EffectAnnotation> list) {
        w.annotationLists.push_back(std::move(list));
        return static_cast<int32_t>(w.annotationLists.size() - 1);
    }
    // A variable of the "Material" buffer whose default bytes are `defaults` (zeros when empty).
    void value(const char* name, uint32_t type, uint32_t offset, int32_t annotationList = EDITABLE,
               const char* semantic = nullptr, uint32_t elements = 1, const std::string& defaults = {}) {
        meshfold::testing::EffectVariable variable{0, name, {}, type, offset, elements, 0, annotationList};
        if (semantic != nullptr)
            variable.semantic = semantic;
        w.uniformBuffers[0].variables.push_back(variable);
        const uint64_t end = offset + uint64_t{w.types[type].elementSize} * elements;
        std::string& bytes = w.uniformBuffers[0].defaults;
        if (bytes.size() < end)
            bytes.resize(end, '\0');
        bytes.replace(offset, std::min<std::size_t>(defaults.size(), end - offset), defaults);
    }
    // A shader resource view; its bind index is its position among the views.
    void texture(const char* name, int32_t annotationList = EDITABLE, const char* semantic = nullptr,
                 uint32_t elements = 1) {
        meshfold::testing::EffectView view{0, name, {}, annotationList, TEXTURE2D, elements};
        if (semantic != nullptr)
            view.semantic = semantic;
        w.shaderResourceViews.push_back(view);
    }
    void technique(const char* name, int32_t annotationList = -1) {
        w.techniques.push_back({name, annotationList, {meshfold::testing::EffectPass{"p0"}}});
    }

    std::string bytes() const { return w.bytes(); }

    meshfold::testing::EffectImageWriter w;
};

// A texture that is nothing but a 1x1 texture of the device and a view pointer to tell it by.
class TagTexture final : public Tavi::BaseTexture {
public:
    explicit TagTexture(std::string id)
        : BaseTexture(std::move(id), ari::Pool::GPU_READ_WRITE),
          texture_(Tavi::share(Tavi::rc().createTexture({}, 1, 1, 1, 1, ari::UsageFlags::NONE,
                                                        ari::BindType::SHADER_RESOURCE, ari::ResourceFormat::L8,
                                                        ari::Pool::GPU_READ_WRITE, "tag"))
                       .take()) {}

    // Never dereferenced: only stored into view tables. The view owns nothing.
    Tavi::HeldView<ari::ShaderResourceView> heldSRV() const { return srvForDrawing().surface; }
    Tavi::ViewForBinding<ari::ShaderResourceView> srvForDrawing() const override {
        return {ari::SharedTextureSubResource<ari::ShaderResourceView>(
                    texture_,
                    std::shared_ptr<ari::ShaderResourceView>(
                        std::shared_ptr<void>{}, reinterpret_cast<ari::ShaderResourceView*>(const_cast<char*>(&tag_))),
                    0, 0),
                Tavi::RenderTargetConfiguration::stateAtBinding(), Tavi::TargetRecord::NOTHING_ASKED};
    }
    Tavi::TargetTexture textureToCopy() const override { return Tavi::TargetTexture(texture_); }
    uint32_t width() const override { return 1; }
    uint32_t height() const override { return 1; }
    ari::ResourceFormat format() const override { return ari::ResourceFormat::L8; }
    uint32_t textureMemoryUsed() const override { return 1; }

private:
    std::shared_ptr<ari::Texture> texture_;
    char tag_ = 0;
};

class MaterialFixture : public ManagedEffectFixture {
protected:
    static constexpr const char* MAT = "shaders/mat.fx";

    void SetUp() override {
        ManagedEffectFixture::SetUp();
        Tavi::MaterialManager::make();
    }
    void TearDown() override {
        Tavi::MaterialManager::destroy();
        ManagedEffectFixture::TearDown();
    }

    // The managed effect of the writer's image under `source`.
    Tavi::ManagedEffectPtr effectOf(const MaterialEffect& effect, const char* source = MAT) {
        writeEffect(source, effect.bytes());
        return loaded(source);
    }
    // The material information of the writer's image: built, expected to succeed.
    SmartPointer<Tavi::MaterialToEffectInfo> infoOf(const MaterialEffect& effect, const char* source = MAT) {
        SmartPointer<Tavi::MaterialToEffectInfo> info(new Tavi::MaterialToEffectInfo());
        EXPECT_TRUE(info->createFromEffect(effectOf(effect, source)));
        return info;
    }

    static std::vector<uint16_t> offsetsOf(const std::vector<Tavi::MaterialProperty>& properties) {
        std::vector<uint16_t> offsets;
        for (const Tavi::MaterialProperty& property : properties)
            offsets.push_back(property.offset);
        return offsets;
    }
    static std::vector<std::string> namesOf(const std::vector<Tavi::MaterialProperty>& properties) {
        std::vector<std::string> names;
        for (const Tavi::MaterialProperty& property : properties)
            names.push_back(resmgr::getString(property.nameId).value());
        return names;
    }
};
