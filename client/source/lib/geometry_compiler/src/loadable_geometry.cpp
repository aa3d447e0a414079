/*
 * Puts a packed image through two trial stages, unpacking and then a full read of its geometry,
 * and hands back the caller's own block only if both succeed.
 */
#include "loadable_geometry.hpp"

#include "compiler_log.hpp"
#include "cstdrq/guard.hpp"
#include "red/ppa.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry_data_loader.hpp"

#include <string>
#include <vector>

namespace geometry_compiler {

std::optional<LoadableGeometry> LoadableGeometry::check(BinaryBlockPtr image, std::string_view shown) {
    ZQ_GUARD;
    const std::string path(shown);
    if (!image || !image->hasData()) {
        GC_LOG_FMT(ZQ::LogLevel::ERROR, "cannot write '{}': it has no image\n", path);
        return std::nullopt;
    }
    // Unpacking this block directly would leave memory addresses in the bytes to be written. The
    // copy must outlive both stages, since the unpacked pointers may lead into it.
    std::vector<std::uint8_t> copy(image->cdata(), image->cdata() + image->len());
    red::ppa::Traceback tb;
    const Tavi::MergedGeometryPrototype* root = Tavi::geometry_data::unpackGeometryImage(tb, copy.data(), copy.size());
    if (root == nullptr) {
        char text[red::ppa::kTracebackTextSize];
        tb.write(text, sizeof(text));
        GC_LOG_FMT(ZQ::LogLevel::ERROR, "cannot write '{}': it would not load back: {}\n", path,
                   static_cast<const char*>(text));
        return std::nullopt;
    }
    // Must follow a successful unpack: the root is loaded from the start of the same copy, now
    // changed in place.
    if (!Tavi::geometry_data::readsWhole(red::ppa::load<Tavi::MergedGeometryPrototype>(copy.data()), path)) {
        GC_LOG_FMT(ZQ::LogLevel::ERROR, "cannot write '{}': its geometry would not load back\n", path);
        return std::nullopt;
    }
    return LoadableGeometry(std::move(image));
}

} // namespace geometry_compiler
