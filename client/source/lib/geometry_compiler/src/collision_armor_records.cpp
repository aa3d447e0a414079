// The collision and armor models as records of the .geometry prototype.
#include "compiler_log.hpp"
#include "cstdrq/guard.hpp"
#include "cstdrq/range_check_cast.hpp"
#include "geometry_compiler/geometry_compiler.hpp"
#include "section_names.hpp"
#include "tavi/merged_geometry_prototype.hpp"

namespace {

// A borrowed view that owns nothing. An empty or missing block is shown as a null pointer with
// size 0.
struct SectionBytes {
    const std::uint8_t* data;
    std::uint32_t size;
};

// The section's bytes; the section keeps them alive while the compiler holds it.
SectionBytes bytesOf(const SmartPointer<DataSection>& section) {
    const SmartPointer<BinaryBlock> block = section->asBinary();
    if (!block || block->len() == 0) {
        return {nullptr, 0};
    }
    return {reinterpret_cast<const std::uint8_t*>(block->cdata()), ZQ::range_check_cast<std::uint32_t>(block->len())};
}

} // namespace

// The prototype receives the address of armorRecord rather than a copy, so the caller's record
// must stay in place until the prototype has been packed. Two or more armour sections, summed over
// the companion files of the request, fail the save.
bool GeometryCompiler::saveArmor(const std::string& destination, Tavi::MergedGeometryPrototype& prototype,
                                 Tavi::ArmorDataPrototype& armorRecord) {
    ZQ_GUARD;
    if (m_armorData.size() > 1) {
        GC_LOG(ZQ::LogLevel::ERROR, "GeometryCompiler::saveArmor m_armorData.size() > 1 for result resource '%s'.\n",
               destination.c_str());
        return false;
    }
    // A model without armour is valid: count 0 goes with a null pointer, and armorRecord stays
    // untouched.
    if (m_armorData.empty()) {
        prototype.armorModelCount = 0;
        prototype.armorModels = nullptr;
        return true;
    }
    const SmartPointer<DataSection>& section = m_armorData.front();
    const SectionBytes bytes = bytesOf(section);
    armorRecord.sizeInBytes = bytes.size;
    // The armour keeps its whole section name, ".armor" included, unlike the collision models
    // below.
    armorRecord.armorModelName = makePooledString(section->sectionName());
    armorRecord.armorData = bytes.data;
    prototype.armorModelCount = 1;
    prototype.armorModels = &armorRecord;
    return true;
}

// The records point into the sections' blocks and the prototype points into the vector, so neither
// m_collisionModels nor the vector may change before packing.
void GeometryCompiler::saveCollisionModels(Tavi::MergedGeometryPrototype& prototype,
                                           std::vector<Tavi::CollisionModelDataPrototype>& records) {
    ZQ_GUARD;
    // Sized once up front and then filled by position, so record i belongs to model i.
    records.assign(m_collisionModels.size(), Tavi::CollisionModelDataPrototype());
    for (size_t i = 0; i < m_collisionModels.size(); ++i) {
        const SmartPointer<DataSection>& section = m_collisionModels[i];
        const std::string name = section->sectionName();
        // The model's name is the section's name without its suffix and full stop.
        const std::optional<std::string_view> role = geometry_compiler::roleAfterLastDot(name);
        // For "hit_locations.cmodl" the role has 5 characters, so 19 - 5 - 1 = 13 are kept, giving
        // "hit_locations".
        const std::string_view modelName =
            role ? std::string_view(name).substr(0, name.size() - role->size() - 1) : std::string_view(name);

        const SectionBytes bytes = bytesOf(section);
        records[i].sizeInBytes = bytes.size;
        records[i].collisionModelName = makePooledString(modelName);
        records[i].cmData = bytes.data;
    }
    prototype.collisionModelCount = ZQ::range_check_cast<std::uint32_t>(records.size());
    prototype.collisionModels = records.empty() ? nullptr : records.data();
}
