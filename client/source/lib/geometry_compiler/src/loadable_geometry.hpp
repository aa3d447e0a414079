// The one way to a .geometry file: a packed image is written only once a load has been seen to
// take it back. LoadableGeometry is made only by `check`, which runs the loader's own check and
// the renderer geometry's reading of every buffer and mapping on a copy of the image (the load
// turns the image's offsets into addresses in place); the writers of .geometry files take
// nothing else.
#pragma once

#include "resmgr/binary_block.hpp"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace geometry_compiler {

class LoadableGeometry final {
public:
    // The packed image, or none after an ERROR naming `shown` when a load would refuse it.
    static std::optional<LoadableGeometry> check(BinaryBlockPtr image, std::string_view shown);

    const char* data() const { return m_image->cdata(); }
    std::size_t size() const { return static_cast<std::size_t>(m_image->len()); }

private:
    explicit LoadableGeometry(BinaryBlockPtr image) : m_image(std::move(image)) {}

    BinaryBlockPtr m_image;
};

} // namespace geometry_compiler
