// Fuzz harness of the loaders that read a visual file: the input is the file's bytes, opened as
// the resource manager opens a section (XML when it parses as XML, binary otherwise), and loaded
// into a skeleton and a visual record. A loaded record is read whole, and every record is
// released as the database releases it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.hpp"
#include "red/data/destroy_arrays.hpp"
#include "resmgr/binary_block.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/prototypes/skeleton_loader.hpp"
#include "tavi/prototypes/visual_loader.hpp"

namespace {

ResourceID g_skeletonId;
ResourceID g_visualId;

template <typename Record>
void release(Record& record) {
    red::ppa::Traceback tb;
    if (!red::data::destroyArrays(tb, record)) {
        std::abort();
    }
}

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
    if (!ZQResource::init(std::vector<std::string>{meshfold::fuzz::scratchDirectory().native()}) ||
        !ZQResource::instance().initPrototypeDatabase(true)) {
        std::abort();
    }
    const std::string skeleton = "#models/a.visual";
    g_skeletonId = resmgr::getResourceId(skeleton.c_str(), skeleton.size());
    const std::string visual = "models/lods/a_lod1.visual";
    g_visualId = resmgr::getResourceId(visual.c_str(), visual.size());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const BinaryBlockPtr block(new BinaryBlock(data, static_cast<std::int64_t>(size), "fuzz"));
    const DataSectionPtr section = DataSection::createAppropriateSection("root", block, false, nullptr);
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
