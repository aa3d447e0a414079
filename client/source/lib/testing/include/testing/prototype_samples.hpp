// Test fixtures of the renderer's prototype records: records whose arrays point into vectors the
// sample owns, and the packed image of an array of records, made by the packing passes
// themselves. For tests and seed makers that have the renderer's headers.
#pragma once

#include "red/data/array_prototype.hpp"
#include "red/ppa.hpp"
#include "tavi/prototypes/material_prototype.hpp"
#include "tavi/prototypes/skeleton_prototype.hpp"
#include "tavi/prototypes/visual_prototype.hpp"

#include <cstdint>
#include <stdexcept>
#include <vector>

namespace meshfold::testing {

template <typename T>
red::data::ArrayPrototype<T> prototypeRoot(std::vector<T>& records) {
    red::data::ArrayPrototype<T> root;
    root.count = static_cast<std::uint32_t>(records.size());
    root.items = records.empty() ? nullptr : records.data();
    return root;
}

// The packed image of the records, exactly as large as the size pass says; throws with the
// traceback text when they cannot be packed.
template <typename T>
std::vector<std::uint8_t> packPrototypes(std::vector<T>& records) {
    const red::data::ArrayPrototype<T> root = prototypeRoot(records);
    red::ppa::Traceback tb;
    const std::uint64_t size = red::ppa::size(tb, root);
    std::vector<std::uint8_t> image(tb.hasError() ? 0 : size);
    if (tb.hasError() || red::ppa::pack(tb, image.data(), image.size(), root) == nullptr) {
        throw std::runtime_error("cannot pack prototypes: " + tb.text());
    }
    return image;
}

// A material with two properties and one value of every kind.
struct SampleMaterial {
    std::vector<StringID> names{{11}, {12}};
    std::vector<Tavi::PropertyID> ids{{0x13}, {0x24}};
    std::vector<std::uint8_t> bools{1};
    std::vector<std::int32_t> ints{-5};
    std::vector<std::uint32_t> uints{7};
    std::vector<float> floats{0.5f, 1.5f};
    std::vector<ResourceID> textures{{0x1122334455667788ull}};
    std::vector<Vector2> vector2s{{1, 2}};
    std::vector<Vector3> vector3s{{1, 2, 3}};
    std::vector<Vector4> vector4s{{1, 2, 3, 4}};
    std::vector<Matrix> matrices{Matrix::identity()};
    Tavi::MaterialPrototype record;

    SampleMaterial() {
        record.propertiesCount = 2;
        record.propertyNameIds = names.data();
        record.propertyIds = ids.data();
        record.boolValuesCount = 1;
        record.boolValues = bools.data();
        record.intValuesCount = 1;
        record.intValues = ints.data();
        record.uintValuesCount = 1;
        record.uintValues = uints.data();
        record.floatValuesCount = 2;
        record.floatValues = floats.data();
        record.textureValuesCount = 1;
        record.textureValues = textures.data();
        record.vector2ValuesCount = 1;
        record.vector2Values = vector2s.data();
        record.vector3ValuesCount = 1;
        record.vector3Values = vector3s.data();
        record.vector4ValuesCount = 1;
        record.vector4Values = vector4s.data();
        record.matrixValuesCount = 1;
        record.matrixValues = matrices.data();
        record.fxPathId = ResourceID{99};
        record.sortOrder = -3;
    }
};

// A skeleton of `nodes` nodes, with `limits` rotation limit boxes.
struct SampleSkeleton {
    std::vector<StringID> mapNames, names;
    std::vector<std::int16_t> mapNodes, parents, limitIds;
    std::vector<Matrix> matrices;
    std::vector<Tavi::LimitBoxPrototype> limitBoxes;
    Tavi::SkeletonPrototype record;

    SampleSkeleton(std::int16_t nodes, std::int16_t limits)
        : mapNames(nodes), names(nodes), mapNodes(nodes), parents(nodes), limitIds(nodes), matrices(nodes),
          limitBoxes(limits) {
        for (std::int16_t i = 0; i < nodes; ++i) {
            mapNames[i] = StringID{std::uint32_t(100 + i)};
            names[i] = StringID{std::uint32_t(200 + i)};
            mapNodes[i] = i;
            parents[i] = std::int16_t(i - 1);
            limitIds[i] = limits == 0 ? -1 : std::int16_t(i % limits);
            matrices[i] = Matrix::identity();
        }
        record.nodesCount = nodes;
        record.nameMapNameIds = mapNames.empty() ? nullptr : mapNames.data();
        record.nameMapNodeIds = mapNodes.empty() ? nullptr : mapNodes.data();
        record.nameIds = names.empty() ? nullptr : names.data();
        record.matrices = matrices.empty() ? nullptr : matrices.data();
        record.parentIds = parents.empty() ? nullptr : parents.data();
        record.rotationLimitsIds = limitIds.empty() ? nullptr : limitIds.data();
        record.rotationLimitsCount = limits;
        record.rotationLimits = limitBoxes.empty() ? nullptr : limitBoxes.data();
    }
};

// A visual with one skinned render set that uses three nodes.
struct SampleVisual {
    std::vector<StringID> nodes{{1}, {2}, {3}};
    std::vector<Tavi::VisualPrototype::RenderSetPrototype> sets{Tavi::VisualPrototype::RenderSetPrototype{}};
    Tavi::VisualPrototype record;

    SampleVisual() {
        sets[0].verticesId = StringID{5};
        sets[0].indicesId = StringID{6};
        sets[0].materialNameId = StringID{7};
        sets[0].skinned = 1;
        sets[0].nodesCount = 3;
        sets[0].nodeNameIds = nodes.data();
        sets[0].materialRqmId = ResourceID{8};
        record.renderSetsCount = 1;
        record.renderSets = sets.data();
        record.mergedGeometryId = ResourceID{~0ull};
        record.primitivesId = ResourceID{0x77};
        record.boundingBox.min = Vector3{-1, -2, -3};
    }
};

} // namespace meshfold::testing
