#include "texture_conversion/texture_detail_level.hpp"

#include <string>

namespace Tavi {

void TextureDetailLevel::init(DataSectionPtr section) {
    const std::string formatName = section->readString("format", "A8R8G8B8");
    format_ = ari::ResourceFormat::A8R8G8B8;
    const ari::ResourceFormat named = ari::getResourceFormatFromName(formatName.c_str());
    if (named != ari::ResourceFormat::UNKNOWN)
        format_ = named;
    lodMode_ = section->readInt("lodMode", lodMode_);
    streamingStrategy_ = section->readInt("streamingStrategy", streamingStrategy_);
    mipCount_ = section->readInt("mipCount", mipCount_);
    alphaCoverage_ = section->readFloat("alphaCoverage", alphaCoverage_);
    noResize_ = section->readBool("noResize", noResize_);
    section = nullptr;
}

} // namespace Tavi
