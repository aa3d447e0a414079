// Tavi::GeometryData: the renderer's device-side form of one .geometry file: a Tavi::Vertices per
// merged vertex buffer, a Tavi::Primitive per merged index buffer, and copies of the file's
// vertex and index mapping tables. A user names a section of the model by its index and vertex
// mapping ids and gets the elements to bind and the ranges to draw. The geometry manager makes
// one per resource, drops and rebuilds its GPU buffers around device losses, and loses its entry
// when the object dies.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "cstdrq/fixed_array.hpp"
#include "cstdrq/reference_count.hpp"
#include "cstdrq/smartpointer.hpp"
#include "resmgr/identifiers.hpp"
#include "tavi/device/recording_gate.hpp"
#include "tavi/geometry/geometry_buffers.hpp"
#include "tavi/geometry/primitive.hpp"
#include "tavi/geometry/vertices.hpp"
#include "tavi/merged_geometry_prototype.hpp"

namespace Tavi {

class GeometryData final : public SafeReferenceCountBase<StandardDeleter> {
public:
    struct PrimitivesInfo {
        SmartPointer<Vertices> vertices;
        SmartPointer<Primitive> primitive;
        PrimitiveGroup group;
        float texelDensity = 0.0f;
        // The largest index of the index mapping, relative to the group's first vertex.
        uint32_t largestIndex = 0;
    };

    // Empty, for the resource `id` (the all-ones id is the manager's placeholder, without path).
    explicit GeometryData(ResourceID id);
    // Leaves the geometry manager's registry (which must exist).
    ~GeometryData() override;
    GeometryData(const GeometryData&) = delete;
    GeometryData& operator=(const GeometryData&) = delete;

    // Builds the elements and copies the mapping tables from a loaded prototype; only once. False,
    // with the object left empty, when the prototype breaks the format's rules (each reported as an
    // ERROR): a record's rules, a mapping outside its buffer, an index mapping of partial
    // triangles. A GPU buffer the device refuses leaves its element empty and is not a failure.
    bool init(const MergedGeometryPrototype& proto);
    // Rebuilds every element's GPU buffer from a fresh load of the same file. False, with every
    // element left empty and an ERROR, when the file no longer fits the geometry (other buffer
    // counts, other mapping tables, a buffer of another vertex format, a buffer too small for the
    // mappings) or breaks the format's rules.
    bool createManagedObjects(const MergedGeometryPrototype& proto);
    // Drops every element's GPU buffer; the elements and tables stay.
    void deleteManagedObjects();

    // Fill their part of `info` and answer true when the mapping id is found and valid; false,
    // after an ERROR, with `info` untouched, otherwise.
    bool fetchIndices(PrimitivesInfo& info, uint32_t mappingId);
    bool fetchVertices(PrimitivesInfo& info, uint32_t mappingId);
    // Both lookups; none when either fails (the vertex lookup only follows a found index mapping),
    // or, after an ERROR, when an index of the group names a vertex past the group's vertices.
    std::optional<PrimitivesInfo> getPrimitives(uint32_t indicesMappingId, uint32_t verticesMappingId);

    // "path:name" of a mapping id, or "path:digits" when the id has no text.
    std::string getMappingName(uint32_t mappingId) const;
    // The path of the geometry's id, read again from the paths storage.
    std::string getResourcePath() const;
    ResourceID getResourceId() const { return id_; }

    const FixedArray<Vertices>& mergedVertices() const { return mergedVertices_; }
    const FixedArray<Primitive>& mergedIndices() const { return mergedIndices_; }
    bool hasElements() const { return !mergedVertices_.empty() || !mergedIndices_.empty(); }

private:
    friend class Primitive;
    friend class Vertices;

    // The one way to what a rebuild writes (each element's buffer, count, format, declarations,
    // format name and stride): `read` and `record` run under buffersLock_ shared, `write` under it
    // exclusive. They answer by value, so nothing a reader holds changes under it afterwards.
    // A read that records nothing takes the lock alone: it waits for nothing while it holds it, so
    // a device walk that waits for the lock (through the rebuild it hands on) waits for it to end,
    // and a thread the walk waits for (the submission thread, a hook's helper) reads too. A read
    // that records into `context` (a bind, a draw) holds the context against walks first, which
    // passes the recording gate: a walk that drops the buffers while it holds the gate never waits
    // for a recorder that waits for the gate, and the recorder's hold is one it can hand to a
    // helper. A writer records nothing (it builds or drops buffers) and stands outside the gate:
    // the walk hands the rebuild to a worker and waits for it.
    template <typename Read>
    auto readBuffers(Read&& read) const {
        const std::shared_lock lock(buffersLock_);
        return read();
    }
    template <typename Context, typename Record>
    void recordBuffers(Context& context, Record&& record) const {
        const auto recording = context.holdAgainstWalks();
        const std::shared_lock lock(buffersLock_);
        record();
    }
    template <typename Write>
    auto writeBuffers(Write&& write) {
        std::unique_lock lock(buffersLock_);
        return write();
    }

    void initVertices(const MergedGeometryPrototype& proto);
    void initIndices(const MergedGeometryPrototype& proto);
    // Checks the mappings against the buffers' counts, then loads every element; false on the
    // first damaged record or mapping. Runs inside writeBuffers.
    bool loadElements(const MergedGeometryPrototype& proto, const geometry_data::BufferCounts& counts,
                      const char* caller);
    // Whether a fresh load's mapping tables are the kept ones, record for record; an ERROR naming
    // the first difference otherwise. Runs inside writeBuffers.
    bool sameMappings(const MergedGeometryPrototype& proto) const;
    // Keeps the largest index of each index mapping at the first load; a later load's may not reach
    // further. False (after an ERROR for a reload) otherwise. Runs inside writeBuffers.
    bool keepLargestIndices(std::optional<std::vector<uint32_t>> largest, const char* caller);
    // Releases every element; runs inside writeBuffers.
    void releaseElements();
    // Whether `buffer` is the current buffer of one of the vertex elements and holds the vertices
    // below `endVertex`; runs inside readBuffers.
    bool holdsVertices(const ari::Buffer* buffer, uint64_t endVertex) const;
    // The mapping of `mappingId` in `table` when it names one of `buffersCount` buffers; otherwise
    // none, after the ERROR of `caller`.
    const MappingPrototype* findValidMapping(const FixedArray<MappingPrototype>& table, size_t buffersCount,
                                             uint32_t mappingId, const char* caller) const;
    // The path text as the elements name their buffers.
    const std::string& path() const { return path_; }

    std::string path_;
    ResourceID id_;
    FixedArray<Vertices> mergedVertices_;
    FixedArray<Primitive> mergedIndices_;
    FixedArray<MappingPrototype> verticesMapping_;
    FixedArray<MappingPrototype> indicesMapping_;
    // The largest index of each index mapping, as read when the geometry was built: set once by
    // init; a rebuild whose indices reach further is refused, so a pairing checked once holds.
    std::optional<std::vector<uint32_t>> indicesLargest_;
    // Exclusive while the elements' buffers are built or dropped, shared while an element binds
    // or draws them: no draw uses an element during a rebuild on the manager's worker.
    mutable std::shared_mutex buffersLock_;
};

} // namespace Tavi
