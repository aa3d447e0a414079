#include "tavi/effects/effect_helpers.hpp"

#include <string_view>

#include "cstdrq/rq_assert.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/render_context.hpp"
#include "xj/logger.hpp"

namespace Tavi::EffectHelpers {
namespace {

constexpr std::string_view PLATFORM_TAG = "win";

// The position of the dot that starts the name's last extension: the last backslash, slash or dot
// of the name when it is a dot, so a dot inside a directory name never counts.
std::string::size_type lastExtensionDot(const std::string& name) {
    const std::string::size_type last = name.find_last_of("\\/.");
    return last != std::string::npos && name[last] == '.' ? last : std::string::npos;
}

std::string_view apiSuffix(ari::GraphicsAPI api) {
    switch (api) {
    case ari::GraphicsAPI::DIRECT3D9:
        return ".dx9.fxo";
    case ari::GraphicsAPI::DIRECT3D11:
    case ari::GraphicsAPI::NULL_RENDER_DEVICE:
        return ".dx11.fxo";
    }
    RQ_ASSERT_TEXT(false, "false && \"Unknown Graphics API\"");
    return {};
}

} // namespace

std::string fxoName(const std::string& name) {
    // Loads and asset requests ask on workers, also while the render context ends.
    const RenderContextUse context = borrowRenderContext();
    if (!context) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "No render context to name the compiled effect of %s\n", name.c_str());
        return {};
    }
    std::string suffix = ".";
    suffix += PLATFORM_TAG;
    suffix += apiSuffix(context->getGraphicsAPI());

    const std::string::size_type dot = lastExtensionDot(name);
    std::string result = dot != std::string::npos ? name.substr(0, dot) : name;
    if (suffix.front() != '.')
        result += '.';
    result += suffix;
    return result;
}

std::string fxName(const std::string& name) {
    const std::string::size_type dot = lastExtensionDot(name);
    const std::string_view extension =
        dot != std::string::npos ? std::string_view(name).substr(dot + 1) : std::string_view();
    if (extension != "fxo") {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "Not a valid *.fxo filename: %s\n", name.c_str());
        return {};
    }
    // The first token of the name split at its dots; the extension guarantees there is one.
    const std::string::size_type start = name.find_first_not_of('.');
    const std::string::size_type end = name.find('.', start);
    return name.substr(start, end - start) + ".fx";
}

SmartPointer<BinaryBlock> loadEffectBinary(const std::string& name) {
    const std::string compiled = fxoName(name);
    if (compiled.empty()) {
        return {};
    }
    // Loads run on workers and reloads beside the root's end: the root is borrowed for the read,
    // and with no root there is nothing to read.
    const ZQResource::Borrow root = ZQResource::borrow();
    const IFileSystemPtr fileSystem = root ? root->fileSystem() : nullptr;
    if (!fileSystem) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Other"}, ZQ::LogLevel::ERROR,
                      "Cannot read the effect '%s': no resources are open\n", compiled.c_str());
        return {};
    }
    return fileSystem->readFile(compiled);
}

} // namespace Tavi::EffectHelpers
