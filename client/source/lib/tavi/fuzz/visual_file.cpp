// Fuzz harness of the loaders that read a visual file: the input is the file's bytes, opened as
// the resource manager opens a section (XML when it parses as XML, binary otherwise), and loaded
// into a skeleton and a visual record. A loaded record is read whole, and every record is
// released as the database releases it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "scratch_root.hpp"
#include "tavi/prototypes/skeleton_loader.hpp"
#include "tavi/prototypes/visual_loader.hpp"

namespace {

ResourceID g_skeletonId;
ResourceID g_visualId;

using tavi_fuzz::release;

// The skeleton's arrays hold one entry per node, and every id points inside its array.
void checkSkeleton(const Tavi::SkeletonPrototype& s) {
    if (s.nodesCount < 1 || s.rotationLimitsCount < 1) {
        std::abort();
    }
    for (std::int32_t i = 0; i < s.nodesCount; ++i) {
        if (s.rotationLimitsIds[i] < 0 || s.rotationLimitsIds[i] >= s.rotationLimitsCount || s.parentIds[i] >= i ||
            s.nameMapNodeIds[i] < 0 || s.nameMapNodeIds[i] >= s.nodesCount) {
            std::abort();
        }
    }
}

// Every render set of a loaded visual names 1 to 255 nodes.
void checkVisual(const Tavi::VisualPrototype& v) {
    for (std::uint32_t i = 0; i < v.renderSetsCount; ++i) {
        const auto& set = v.renderSets[i];
        if (set.nodesCount == 0 || set.nodeNameIds == nullptr) {
            std::abort();
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    g_skeletonId = tavi_fuzz::mountScratchRoot("#models/a.visual");
    const std::string visual = "models/lods/a_lod1.visual";
    g_visualId = resmgr::getResourceId(visual.c_str(), visual.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const DataSectionPtr section = tavi_fuzz::sectionOf(data, size);
    if (!section) {
        return 0;
    }
    Tavi::SkeletonPrototype skeleton;
    if (Tavi::loadFromDataSection(skeleton, g_skeletonId, section)) {
        checkSkeleton(skeleton);
    }
    release(skeleton);

    Tavi::VisualPrototype visual;
    if (Tavi::loadFromDataSection(visual, g_visualId, section)) {
        checkVisual(visual);
    }
    release(visual);
    return 0;
}
