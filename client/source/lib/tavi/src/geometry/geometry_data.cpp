/*
 * Holds one geometry as merged vertex and index buffers plus the mapping tables that cut them into
 * drawable sections. init checks the file, creates the elements, copies the tables and loads the
 * data; getPrimitives then joins an index section and a vertex section into a draw range.
 * deleteManagedObjects drops the contents of the elements but keeps elements, tables and largest
 * indices, so that createManagedObjects can fill them again from the same file. Ranges handed out
 * earlier must stay valid across that cycle, which is why a reload is compared with the kept state
 * and refused when it differs. Both loading paths change the elements inside writeBuffers and
 * share loadElements.
 */
#include "tavi/geometry/geometry_data.hpp"

#include <algorithm>
#include <span>

#include "ari/index_buffer_utilities.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/rq_assert.hpp"
#include "tavi_log.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry/geometry_manager.hpp"
#include "tavi/vertex_conversion.hpp"

namespace Tavi {

namespace {

using geometry_data::recordAt;

// The record of `id`: at position `id` when the table is indexed by id, else the first match.
const MappingPrototype* findMapping(const FixedArray<MappingPrototype>& table, uint32_t id) {
    // The fast path reads one record: id 3 at position 3 is found at once, while id 700 in a table
    // of 5 goes to the scan. If ids repeat, the record at its own position wins over an earlier
    // one. The result points into the table, and fetchIndices relies on that to work out its
    // position.
    if (id < table.size() && table[id].mappingId.value == id) {
        return &table[id];
    }
    for (const MappingPrototype& mapping : table) {
        if (mapping.mappingId.value == id) {
            return &mapping;
        }
    }
    return nullptr;
}

// Replaces the table with exactly `count` records, the number passed to create. File order is
// kept, because indicesLargest_ is matched to the index table by position.
void copyMappings(FixedArray<MappingPrototype>& table, const MappingPrototype* records, uint32_t count) {
    table.clear();
    table.create(count);
    for (uint32_t i = 0; i < count; ++i) {
        table.push_back(recordAt(records, i));
    }
}

std::span<const MappingPrototype> spanOf(const FixedArray<MappingPrototype>& table) {
    return {table.begin(), table.size()};
}

// Compares all the values that a lookup turns into draw information, the texel density included,
// so a change in density alone makes a reloaded file a different geometry.
bool sameMapping(const MappingPrototype& a, const MappingPrototype& b) {
    return a.mappingId.value == b.mappingId.value && a.mergedBufferIndex == b.mergedBufferIndex &&
           a.packedTexelDensity == b.packedTexelDensity && a.itemsOffset == b.itemsOffset &&
           a.itemsCount == b.itemsCount;
}

// The position of the first record of the file's table that differs from the kept one (the
// length of the longer table when one is a prefix of the other), or none when they are equal.
std::optional<uint32_t> firstDifference(const FixedArray<MappingPrototype>& kept, const MappingPrototype* records,
                                        uint32_t count) {
    // Stopping at the shorter length keeps the loop inside both tables. With 4 kept records and 6
    // in the file, the first 4 equal, the answer is 4.
    const uint32_t common = std::min<uint32_t>(count, static_cast<uint32_t>(kept.size()));
    for (uint32_t i = 0; i < common; ++i) {
        if (!sameMapping(kept[i], recordAt(records, i))) {
            return i;
        }
    }
    if (count != kept.size()) {
        return common;
    }
    return std::nullopt;
}

} // namespace

// Both members are set from the parameter `id`, so their order of declaration does not matter. The
// placeholder has no resource behind it and gets an empty path.
GeometryData::GeometryData(ResourceID id)
    : path_(id == GeometryManager::PLACEHOLDER_ID ? std::string() : resmgr::getResourcePath(id)), id_(id) {}

GeometryData::~GeometryData() {
    // Any thread may drop the last reference; a geometry that outlives its manager has no map to
    // leave.
    if (const auto manager = Singleton<GeometryManager>::borrow()) {
        manager->remove(id_, this);
    }
    // The elements release their buffers as the arrays destroy them.
}

bool GeometryData::init(const MergedGeometryPrototype& proto) {
    ZQ_GUARD;
    // A damaged file is refused before anything is built: every record's rules, then every
    // mapping against the buffer it maps into.
    const auto counts = geometry_data::describeBuffers(proto, path_);
    if (!counts) {
        return false;
    }
    // The elements and tables have to exist before loadElements runs, since it checks the copied
    // tables and fills the elements in place.
    return writeBuffers([&] {
        initVertices(proto);
        initIndices(proto);
        const bool loaded = loadElements(proto, *counts, "GeometryData::init");
        // A failed load may leave some elements filled. Clearing everything returns the object to
        // its state before init: lookups find no mapping, and the asserts in initVertices and
        // initIndices hold again.
        if (!loaded) {
            mergedVertices_.clear();
            mergedIndices_.clear();
            verticesMapping_.clear();
            indicesMapping_.clear();
            indicesLargest_.reset();
        }
        return loaded;
    });
}

void GeometryData::initVertices(const MergedGeometryPrototype& proto) {
    RQ_ASSERT(mergedVertices_.empty());
    mergedVertices_.create(proto.mergedVerticesCount);
    for (uint32_t i = 0; i < proto.mergedVerticesCount; ++i) {
        // Each element is created with a reference to this geometry and gets its data later, in
        // loadElements.
        mergedVertices_.emplace_back(*this);
    }
    copyMappings(verticesMapping_, proto.verticesMapping, proto.verticesMappingCount);
}

void GeometryData::initIndices(const MergedGeometryPrototype& proto) {
    RQ_ASSERT(mergedIndices_.empty());
    mergedIndices_.create(proto.mergedIndicesCount);
    for (uint32_t i = 0; i < proto.mergedIndicesCount; ++i) {
        mergedIndices_.emplace_back(*this);
    }
    copyMappings(indicesMapping_, proto.indicesMapping, proto.indicesMappingCount);
}

bool GeometryData::createManagedObjects(const MergedGeometryPrototype& proto) {
    ZQ_GUARD;
    return writeBuffers([&] {
        // Dropping the old contents first means that the early returns below leave no element
        // loaded, and that the new data does not mix with the old.
        releaseElements();
        // The file read again must still be the geometry built at first: as many buffers, each
        // large enough for the mappings kept since.
        if (proto.mergedVerticesCount != mergedVertices_.size() || proto.mergedIndicesCount != mergedIndices_.size()) {
            TAVI_LOG_IN("Other", ERROR,
                        "GeometryData::createManagedObjects: '%s' now has %u vertex and %u index buffers instead of "
                        "%zu and %zu\n",
                        path_.c_str(), proto.mergedVerticesCount, proto.mergedIndicesCount, mergedVertices_.size(),
                        mergedIndices_.size());
            return false;
        }
        // Users keep the draw ranges they looked up: a file whose sections moved, even inside
        // buffers of the same size, is another geometry, and its buffers are not taken.
        if (!sameMappings(proto)) {
            return false;
        }
        const auto counts = geometry_data::describeBuffers(proto, path_);
        if (!counts || !loadElements(proto, *counts, "GeometryData::createManagedObjects")) {
            // Elements loaded before the failure are dropped again, so a refused file leaves none
            // of its buffers behind. The tables and largest indices stay, and a later call can try
            // again.
            releaseElements();
            return false;
        }
        return true;
    });
}

// Compares both kept tables with the file's and logs the first difference. The kept tables are
// held by reference, so nothing is copied.
bool GeometryData::sameMappings(const MergedGeometryPrototype& proto) const {
    const struct {
        const char* kind;
        const FixedArray<MappingPrototype>& kept;
        const MappingPrototype* records;
        uint32_t count;
    } tables[] = {{"vertex", verticesMapping_, proto.verticesMapping, proto.verticesMappingCount},
                  {"index", indicesMapping_, proto.indicesMapping, proto.indicesMappingCount}};
    for (const auto& table : tables) {
        if (const auto at = firstDifference(table.kept, table.records, table.count)) {
            TAVI_LOG_IN("Other", ERROR,
                        "GeometryData::createManagedObjects: '%s' now maps its sections differently: %s mapping %u of "
                        "%u differs from the %zu kept\n",
                        path_.c_str(), table.kind, *at, table.count, table.kept.size());
            return false;
        }
    }
    return true;
}

// Runs the checks before the first element is loaded. The order within the condition is needed:
// largestIndices reads the mapped ranges without bounds checks, so checkMappings must have
// accepted them. The callers make sure that the file has as many buffers as there are elements.
bool GeometryData::loadElements(const MergedGeometryPrototype& proto, const geometry_data::BufferCounts& counts,
                                const char* caller) {
    const auto describe = [this](uint32_t id) { return getMappingName(id); };
    bool loaded = checkMappings(counts, spanOf(verticesMapping_), spanOf(indicesMapping_), caller, describe) &&
                  keepLargestIndices(geometry_data::largestIndices(proto, spanOf(verticesMapping_),
                                                                   spanOf(indicesMapping_), path_, caller, describe),
                                     caller);
    for (size_t i = 0; loaded && i < mergedVertices_.size(); ++i) {
        // Just DAMAGED stops the loading; any other result of an element counts as success here.
        loaded = mergedVertices_[i].load(recordAt(proto.mergedVertices, i)) != ElementLoad::DAMAGED;
    }
    for (size_t i = 0; loaded && i < mergedIndices_.size(); ++i) {
        loaded = mergedIndices_[i].load(recordAt(proto.mergedIndices, i)) != ElementLoad::DAMAGED;
    }
    return loaded;
}

// The first load stores the largest index of each index mapping; a reload is measured against
// those values and does not replace them. If a mapping's kept value is 99, a reload that reaches
// 80 passes and 99 stays, while one that reaches 120 is refused, since it could run past the
// vertices of a range already handed out.
bool GeometryData::keepLargestIndices(std::optional<std::vector<uint32_t>> largest, const char* caller) {
    if (!largest) {
        return false;
    }
    if (!indicesLargest_) {
        indicesLargest_ = std::move(largest);
        return true;
    }
    // The ranges looked up since were checked against the kept indices.
    for (size_t i = 0; i < largest->size(); ++i) {
        if ((*largest)[i] > (*indicesLargest_)[i]) {
            TAVI_LOG_IN("Other", ERROR, "%s: '%s' now has index mapping %s naming vertex %u past the %u it named\n",
                        caller, path_.c_str(), getMappingName(indicesMapping_[i].mappingId.value).c_str(),
                        (*largest)[i], (*indicesLargest_)[i]);
            return false;
        }
    }
    return true;
}

// The elements themselves stay in their arrays, so pointers handed out by getPrimitives still
// refer to them and see the new contents after createManagedObjects.
void GeometryData::deleteManagedObjects() {
    ZQ_GUARD;
    writeBuffers([this] { releaseElements(); });
}

void GeometryData::releaseElements() {
    for (Vertices& vertices : mergedVertices_) {
        vertices.drop();
    }
    for (Primitive& primitive : mergedIndices_) {
        primitive.drop();
    }
}

// Tells whether `buffer` is one of this geometry's vertex buffers and reaches up to `endVertex`,
// which is one past the last vertex used. For a buffer of 100 vertices, 100 passes and 101 does
// not. Null is refused first because it would match an element that has no buffer.
bool GeometryData::holdsVertices(const ari::Buffer* buffer, uint64_t endVertex) const {
    if (buffer == nullptr) {
        return false;
    }
    for (const Vertices& vertices : mergedVertices_) {
        if (vertices.m_vertexBuffer.getBuffer().get() == buffer) {
            return endVertex <= vertices.m_vertexCount;
        }
    }
    return false;
}

const MappingPrototype* GeometryData::findValidMapping(const FixedArray<MappingPrototype>& table, size_t buffersCount,
                                                       uint32_t mappingId, const char* caller) const {
    const MappingPrototype* mapping = findMapping(table, mappingId);
    if (mapping == nullptr) {
        TAVI_LOG_IN("Other", ERROR, "GeometryData::%s: could not find indices %s\n", caller,
                    getMappingName(mappingId).c_str());
        return nullptr;
    }
    // Loading lets a mapping with a bad buffer number through, so this test is what keeps the
    // callers from indexing past their element array.
    if (mapping->mergedBufferIndex >= buffersCount) {
        TAVI_LOG_IN("Other", ERROR, "GeometryData::%s: corrupted merged buffer index %s\n", caller,
                    getMappingName(mappingId).c_str());
        return nullptr;
    }
    return mapping;
}

bool GeometryData::fetchIndices(PrimitivesInfo& info, uint32_t mappingId) {
    ZQ_GUARD;
    const MappingPrototype* mapping =
        findValidMapping(indicesMapping_, mergedIndices_.size(), mappingId, "fetchIndices");
    if (mapping == nullptr) {
        return false;
    }
    info.primitive = SmartPointer<Primitive>(&mergedIndices_[mapping->mergedBufferIndex]);
    // The mapping's distance from the start of the table is its position in indicesLargest_. The
    // optional holds a value here: the table has records only once init has succeeded or while it
    // is still loading, and with an empty table the lookup above has already failed.
    info.largestIndex = (*indicesLargest_)[static_cast<size_t>(mapping - indicesMapping_.begin())];
    info.group.startIndex = mapping->itemsOffset;
    // Whole triangles: init refused any other count.
    info.group.primitivesCount = ari::getNumPrimitives(mapping->itemsCount, ari::PrimitiveType::TRIANGLE_LIST);
    return true;
}

bool GeometryData::fetchVertices(PrimitivesInfo& info, uint32_t mappingId) {
    ZQ_GUARD;
    const MappingPrototype* mapping =
        findValidMapping(verticesMapping_, mergedVertices_.size(), mappingId, "fetchVertices");
    if (mapping == nullptr) {
        return false;
    }
    // Points at the shared merged buffer; the section is described by the start vertex and count
    // below, not by a buffer of its own.
    info.vertices = SmartPointer<Vertices>(&mergedVertices_[mapping->mergedBufferIndex]);
    info.group.startVertex = mapping->itemsOffset;
    info.group.verticesCount = mapping->itemsCount;
    info.texelDensity = halfToFloat(mapping->packedTexelDensity);
    return true;
}

// Joins an index mapping with a vertex mapping. The ids are chosen freely by the caller, so this
// is the first place where the actual pair is known and can be checked.
std::optional<GeometryData::PrimitivesInfo> GeometryData::getPrimitives(uint32_t indicesMappingId,
                                                                        uint32_t verticesMappingId) {
    ZQ_GUARD;
    PrimitivesInfo info;
    if (!fetchIndices(info, indicesMappingId) || !fetchVertices(info, verticesMappingId)) {
        return std::nullopt;
    }
    // The device fetches vertex `startVertex + index` for every index of the group.
    if (info.group.primitivesCount != 0 && info.largestIndex >= info.group.verticesCount) {
        TAVI_LOG_IN("Other", ERROR, "GeometryData::getPrimitives: %s names vertex %u of the %u of %s\n",
                    getMappingName(indicesMappingId).c_str(), info.largestIndex, info.group.verticesCount,
                    getMappingName(verticesMappingId).c_str());
        return std::nullopt;
    }
    return info;
}

// Names a mapping in log messages as the resource path, a colon and the mapping's name or number.
std::string GeometryData::getMappingName(uint32_t mappingId) const {
    return getResourcePath() + ":" + geometry_data::mappingNameOf(mappingId);
}

// Asks the resource manager on each call, whereas path_ keeps the answer from construction.
std::string GeometryData::getResourcePath() const {
    return id_ == GeometryManager::PLACEHOLDER_ID ? std::string() : resmgr::getResourcePath(id_);
}

} // namespace Tavi
