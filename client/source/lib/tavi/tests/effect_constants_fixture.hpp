// Test support for the effect interface and the visual context: an effect interface over a started
// render context on the null device with one context's constant storage, the process-wide shader time and
// render-debug state put back around each test, readers of a constant's bytes, and shared blocks
// declared the way an effect's loading declares them.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "started_render_context.hpp"
#include "tavi/effects/effect_interface.hpp"
#include "xjfx/shared_constant_storage.hpp"

namespace tavi_test {

// A shared block's member: its semantic, offset and byte count.
struct SharedMember {
    std::string semantic;
    uint32_t offset = 0;
    uint32_t bytes = 4;
};

// The process-wide shader time, depth convention and render-debug settings at their start.
inline void resetProcessState() {
    Tavi::EffectInterfaceHelper::reset();
    Tavi::EffectInterface::setReverseDepthBuffer(true);
    Tavi::EffectInterface::defaultRenderDebugSettings() = Tavi::RenderDebugSettings{};
}

class EffectConstants : public ::testing::Test {
protected:
    EffectConstants() { resetProcessState(); }
    ~EffectConstants() override { resetProcessState(); }

    Xjfx::SharedConstantStorage& storage() { return effectInterface_.getSharedConstantStorage(); }
    int32_t id(const char* name) { return storage().getSemanticHandleId(name); }
    Xjfx::SharedConstant constant(const char* name) { return storage().constantNamed(name); }

    // The bytes of a constant in the context.
    std::vector<uint8_t> bytes(const char* name) {
        const auto value = context_.getSharedConstant(constant(name));
        const auto* begin = static_cast<const uint8_t*>(value.data);
        return {begin, begin + value.size};
    }
    template <typename T>
    std::vector<T> values(const char* name) {
        const std::vector<uint8_t> raw = bytes(name);
        std::vector<T> out(raw.size() / sizeof(T));
        if (!out.empty())
            std::memcpy(out.data(), raw.data(), out.size() * sizeof(T));
        return out;
    }

    // Declares a shared block fed by the members' semantics and makes the context's copy of it,
    // which starts as `size` bytes of 0xAA; returns that copy's bytes.
    const uint8_t* sharedBlock(const char* name, const std::vector<SharedMember>& members, uint32_t size) {
        std::string& pool = pools_.emplace_back(1, '\0');
        std::vector<Xjfx::UniformDescription> descriptions;
        for (const SharedMember& member : members) {
            Xjfx::UniformDescription description;
            description.name = static_cast<uint32_t>(pool.size());
            pool += "m" + member.semantic + '\0';
            description.semantic = static_cast<uint32_t>(pool.size());
            pool += member.semantic + '\0';
            description.offset = member.offset;
            description.dataUsedBytes = member.bytes;
            description.extent = member.bytes;
            description.type = 3;
            descriptions.push_back(description);
        }
        const std::vector<unsigned char> defaults(size, 0xAA);
        const Xjfx::Declaration declaration =
            storage().registerSharedUB(name, pool.c_str(), descriptions, defaults.data(), size, shares_.emplace_back());
        return context_.getSharedUniformBufferBinding(declaration)->getShaderParameterBuffer()->getData();
    }

    template <typename T>
    static T at(const uint8_t* block, uint32_t offset) {
        T value;
        std::memcpy(&value, block + offset, sizeof(T));
        return value;
    }

    StartedRenderContext renderContext_;
    Tavi::EffectInterface effectInterface_{renderContext_};
    Xjfx::SharedConstantStorage::Context context_{effectInterface_.getSharedConstantStorage()};

private:
    std::deque<std::string> pools_;
    // The shares that keep the blocks declared.
    std::vector<Xjfx::DeclarationSharePtr> shares_;
};

} // namespace tavi_test
