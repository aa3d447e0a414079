#include "texture_conversion/texture_detail_level.hpp"

#include "xj/logger.hpp"

#include <string>

namespace Tavi {

void TextureDetailLevel::init(DataSectionPtr section) {
    const std::string formatName = section->readString("format", "A8R8G8B8");
    format_ = ari::ResourceFormat::A8R8G8B8;
    const ari::ResourceFormat named = ari::getResourceFormatFromName(formatName.c_str());
    if (named != ari::ResourceFormat::UNKNOWN)
        format_ = named;
    // The mode picks one of the texture-quality record's mip skips, and a mode above 0 sends the
    // texture down the high-quality side-file road: a value that names no mode is refused here,
    // where the configuration is read, and the level keeps its mode.
    const int32_t lodMode = section->readInt("lodMode", lodMode_);
    if (lodMode >= 0 && lodMode < TLM_COUNT) {
        lodMode_ = lodMode;
    } else {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::ERROR,
                      "Texture detail levels: lodMode %d is not one of the modes 0 to %d; the level keeps mode %d\n",
                      lodMode, TLM_COUNT - 1, lodMode_);
    }
    streamingStrategy_ = section->readInt("streamingStrategy", streamingStrategy_);
    mipCount_ = section->readInt("mipCount", mipCount_);
    alphaCoverage_ = section->readFloat("alphaCoverage", alphaCoverage_);
    noResize_ = section->readBool("noResize", noResize_);
    section = nullptr;
}

} // namespace Tavi
