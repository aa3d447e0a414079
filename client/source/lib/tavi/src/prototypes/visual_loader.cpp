/*
 * Fills a VisualPrototype from a visual file: the ids of its geometry files, derived from the
 * visual's own path, then its render sets and its bounding box. load opens the file and hands the
 * section to loadFromDataSection, which calls loadRenderSets; each set takes its nodes first, then
 * its geometry, and through that its material. Fields are written as they are read, so a failed
 * load leaves the record partly filled, with the arrays allocated so far still attached to it. The
 * first failure ends the load.
 */
#include "tavi/prototypes/visual_loader.hpp"

#include "prototype_loader_log.hpp"
#include "resmgr/checked_string_id.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/tavi_utils.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Tavi {
namespace {

using prototype_loader::log;
using ZQ::LogLevel;
using RenderSet = VisualPrototype::RenderSetPrototype;

// The count of a render set's nodes is stored in 8 bits.
constexpr std::size_t kMaxRenderSetNodes = 255;

ResourceID resourceIdOf(const std::string& path) { return resmgr::getResourceId(path.c_str(), path.size()); }

// The path without its extension: cut at the last character when, scanning from the end, a '.'
// comes before any separator.
std::string basePathOf(const std::string& path) {
    // "a/b.visual" gives "a/b", while "a.b/c" stays whole because the separator is found first
    // from the end.
    const std::size_t at = path.find_last_of("\\/.");
    return at != std::string::npos && path[at] == '.' ? path.substr(0, at) : path;
}

// The StringID of a name from the file; empty, after an ERROR naming what it is, when it is too
// long to keep.
std::optional<StringID> checkedStringId(const std::string& name, const std::string& path, int number,
                                        const char* what) {
    std::optional<StringID> id = resmgr::tryMakeStringId(name);
    if (!id) {
        log(LogLevel::ERROR, "%s: render set #%d has %s name of %zu bytes, longer than %zu bytes\n", path.c_str(),
            number, what, name.size(), resmgr::MAX_STRING_ID_LENGTH);
    }
    return id;
}

bool loadRenderSetNodes(RenderSet& renderSet, const std::string& path, int number, const DataSectionPtr& section) {
    std::vector<std::string> nodes;
    section->readStrings("node", nodes, 0);
    if (nodes.empty()) {
        log(LogLevel::ASSET, "%s: render set #%d is without attachment nodes\n", path.c_str(), number);
        return false;
    }
    // Tested before the cast to 8 bits, where a count of 256 would become 0.
    if (nodes.size() > kMaxRenderSetNodes) {
        log(LogLevel::ERROR, "%s: render set #%d has more than %zu attachment nodes\n", path.c_str(), number,
            kMaxRenderSetNodes);
        return false;
    }
    renderSet.nodesCount = static_cast<std::uint8_t>(nodes.size());
    // The array joins the record before the names are checked. When a name is refused, the count
    // already covers the whole array, though only the entries before that name have been assigned.
    renderSet.nodeNameIds = new StringID[nodes.size()];
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const std::optional<StringID> nameId = checkedStringId(nodes[i], path, number, "an attachment node");
        if (!nameId) {
            return false;
        }
        renderSet.nodeNameIds[i] = *nameId;
    }
    return true;
}

// Reads the material of the set's single primitive group. Both the rqm path and the identifier
// must be present and not empty, and the render set is touched only after every check has passed.
bool loadRenderSetMaterialInfo(RenderSet& renderSet, const std::string& path, int number, const DataSectionPtr& group) {
    const DataSectionPtr material = group->openSection("material");
    if (!material) {
        log(LogLevel::ASSET, "%s: geometry of render set #%d has no material\n", path.c_str(), number);
        return false;
    }
    std::string rqm;
    std::string name;
    // The children are walked by index instead of being looked up by name, so that an unknown tag
    // is noticed and refuses the material. If a tag is repeated, the last one counts.
    for (std::size_t i = 0, count = material->countChildren(); i < count; ++i) {
        const std::string tag = material->childSectionName(i);
        if (tag == "rqm") {
            rqm = material->openChild(i)->asString();
        } else if (tag == "identifier") {
            name = material->openChild(i)->asString();
        } else {
            log(LogLevel::ASSET, "%s: geometry of render set #%d has material with unexpected tag '%s'\n", path.c_str(),
                number, tag.c_str());
            return false;
        }
    }
    if (rqm.empty()) {
        log(LogLevel::ASSET, "%s: geometry of render set #%d has material with no rqm reference\n", path.c_str(),
            number);
        return false;
    }
    if (name.empty()) {
        log(LogLevel::ASSET, "%s: geometry of render set #%d has material with no name\n", path.c_str(), number);
        return false;
    }
    const std::optional<StringID> nameId = checkedStringId(name, path, number, "a material");
    if (!nameId) {
        return false;
    }
    renderSet.materialRqmId = resourceIdOf(rqm);
    renderSet.materialNameId = *nameId;
    return true;
}

bool loadRenderSetGeometry(RenderSet& renderSet, const std::string& path, int number, const DataSectionPtr& section) {
    const DataSectionPtr geometry = section->openSection("geometry");
    if (!geometry) {
        log(LogLevel::ERROR, "%s: render set #%d has no geometry\n", path.c_str(), number);
        return false;
    }
    // A missing tag reads as an empty name. Both ids are made before either is stored, so a
    // refused name leaves the two fields unchanged.
    const std::optional<StringID> verticesId =
        checkedStringId(geometry->readString("vertices", std::string()), path, number, "a vertices section");
    if (!verticesId) {
        return false;
    }
    const std::optional<StringID> indicesId =
        checkedStringId(geometry->readString("primitive", std::string()), path, number, "a primitive section");
    if (!indicesId) {
        return false;
    }
    renderSet.verticesId = *verticesId;
    renderSet.indicesId = *indicesId;

    std::vector<DataSectionPtr> groups;
    geometry->openSections("primitiveGroup", groups);
    if (groups.empty()) {
        log(LogLevel::ASSET, "%s: render set #%d has no primitive groups\n", path.c_str(), number);
        return false;
    }
    // The render set has fields for one material only, so exactly one group is accepted.
    if (groups.size() > 1) {
        log(LogLevel::ASSET, "%s: render set #%d has no valid primitive groups count\n", path.c_str(), number);
        return false;
    }
    return loadRenderSetMaterialInfo(renderSet, path, number, groups.front());
}

// Allocates and fills the render sets in file order. A visual with none is valid and gets a null
// array with a count of 0.
bool loadRenderSets(VisualPrototype& record, const std::string& path, const DataSectionPtr& section) {
    std::vector<DataSectionPtr> sets;
    section->openSections("renderSet", sets);
    record.renderSetsCount = static_cast<std::uint32_t>(sets.size());
    if (sets.empty()) {
        record.renderSets = nullptr;
        return true;
    }
    record.renderSets = new RenderSet[sets.size()];
    // The count already covers every set, so if loading stops at one of them, the sets after it
    // must read as zero nodes and null pointers, not as leftover memory.
    std::memset(static_cast<void*>(record.renderSets), 0, sets.size() * sizeof(RenderSet));
    for (std::size_t i = 0; i < sets.size(); ++i) {
        RenderSet& renderSet = record.renderSets[i];
        // Messages number the render sets from 1.
        const int number = static_cast<int>(i) + 1;
        renderSet.skinned = sets[i]->readBool("treatAsWorldSpaceObject", false) ? 1 : 0;
        if (!loadRenderSetNodes(renderSet, path, number, sets[i]) ||
            !loadRenderSetGeometry(renderSet, path, number, sets[i])) {
            return false;
        }
    }
    return true;
}

} // namespace

// Turns the extensionless path of a LOD model into the path of the geometry its LODs share, one
// level above the "lods" folder. A path that endsWithLod does not accept is left alone and counts
// as success. It fails only when an accepted path has no "/lods/" folder, and the path is then
// unchanged.
bool getMergedGeometryPathFromPrimitivePathInplace(std::string& path) {
    if (!Utils::endsWithLod(path)) {
        return true;
    }
    const std::size_t lods = path.rfind("/lods/");
    if (lods == std::string::npos) {
        log(LogLevel::ERROR, "getMergedGeometryPathFromPrimitivePath: unexpected primitive path '%s' \n", path.c_str());
        return false;
    }
    const std::size_t nameStart = path.rfind('/') + 1;
    // "_Full" is looked for first, so that "Hull_Full_lod1" is cut to "Hull" and not to
    // "Hull_Full". With neither suffix the cut stays npos and the whole name is kept.
    std::size_t cut = path.rfind("_Full");
    if (cut == std::string::npos) {
        cut = path.rfind("_lod");
    }
    // A cut before the file name wraps around and keeps the whole file name.
    const std::string model = path.substr(nameStart, cut - nameStart);
    // For "a/ship/lods/Hull_lod1", lods is 6, nameStart 12 and cut 16, so the model is "Hull" and
    // the result "a/ship/Hull".
    path = path.substr(0, lods) + "/" + model;
    return true;
}

bool load(VisualPrototype& record, ResourceID id) {
    const std::string path = resmgr::getResourcePath(id);
    // An empty path would open the resource root itself.
    DataSectionPtr section = path.empty() ? DataSectionPtr() : ZQResource::openSection(path);
    if (!section) {
        log(LogLevel::ASSET, "%s: can't load visual prototype: visual file not found\n", path.c_str());
        return false;
    }
    return loadFromDataSection(record, id, std::move(section));
}

// The id supplies the path from which the geometry ids are derived, so it must belong to the
// visual the section came from.
bool loadFromDataSection(VisualPrototype& record, ResourceID id, DataSectionPtr section) {
    const std::string path = resmgr::getResourcePath(id);
    if (!section) {
        log(LogLevel::ASSET, "%s: can't load visual prototype: data section is empty\n", path.c_str());
        return false;
    }
    // Primitives are located by the visual's own path, so a file that names them itself is
    // refused.
    if (!section->readString("primitiveName", std::string()).empty()) {
        log(LogLevel::ERROR, "Tavi::loadFromDataSection: unexpected tag for resource %s.\n", path.c_str());
        return false;
    }
    std::string mergedPath = basePathOf(path);
    const bool emptyGeometry = section->readBool("emptyGeometry", false);
    // Taken before mergedPath is rewritten in place: the primitives keep the path of their own
    // LOD, as in "a/ship/lods/Hull_lod1.primitives", while the merged geometry becomes
    // "a/ship/Hull.geometry".
    record.primitivesId = resourceIdOf(mergedPath + ".primitives");
    // Runs even for an empty geometry, so a malformed LOD path fails the load in that case too,
    // and isPortsPath below sees the rewritten path.
    if (!getMergedGeometryPathFromPrimitivePathInplace(mergedPath)) {
        log(LogLevel::ERROR, "Tavi::loadFromDataSection: unexpected path for resource %s.\n", path.c_str());
        return false;
    }
    if (emptyGeometry || Utils::isPortsPath(mergedPath)) {
        // An id with all 64 bits set marks a visual without merged geometry. The primitives id
        // stays set.
        record.mergedGeometryId.value = ~std::uint64_t{0};
    } else {
        // The geometry loader takes only relative paths: a visual elsewhere names no geometry
        // it could load.
        mergedPath += ".geometry";
        if (!ZQResource::isPathRelative(mergedPath)) {
            log(LogLevel::ERROR, "Tavi::loadFromDataSection: geometry path '%s' of resource %s is not relative.\n",
                mergedPath.c_str(), path.c_str());
            return false;
        }
        record.mergedGeometryId = resourceIdOf(mergedPath);
    }
    if (!loadRenderSets(record, path, section)) {
        return false;
    }
    // Read last, so a failure in the render sets leaves the bounds unwritten. A missing corner
    // becomes the origin.
    record.boundingBox.min = section->readVector3("boundingBox/min", Vector3(0, 0, 0));
    record.boundingBox.max = section->readVector3("boundingBox/max", Vector3(0, 0, 0));
    return true;
}

} // namespace Tavi
