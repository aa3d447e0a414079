// Loading an effect from its image, its lookups, emptying and creation. The image reader checks
// the whole image first (every offset, count, index and name), so building the tables reads only
// accepted records; what is refused here is what only the built tables show: a parameter name
// used twice and more parameters than a handle can number.
#include "xjfx/effect.hpp"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>

#include "cstdrq/rq_assert.hpp"
#include "xjfx/interface.hpp"
#include "xjfx/status.hpp"
#include "xjfx_log.hpp"

namespace Xjfx {

namespace {

// The size of the value a buffer variable that names a shared constant reads (a span past 4 GiB,
// which no reader accepts, is named by no value).
ConstantForm valueOf(const VariableDesc& desc) {
    // Three 4-byte elements with 12 bytes after each span (4 + 12) * 3 - 12 = 36 bytes. The
    // description's type must already be set, as its element size is read here.
    const uint64_t extent = variableExtent(desc.type->elementSize, desc.arrayStride, desc.elements);
    return ConstantForm::value(static_cast<uint32_t>(std::min<uint64_t>(extent, std::numeric_limits<uint32_t>::max())));
}

// A parameter handle keeps its index in 16 bits, so 65536 parameters, numbered 0 to 65535, still
// fit.
constexpr uint32_t MAX_PARAMETERS = 65536;
constexpr uint32_t DEFAULTS_ALIGNMENT = 16;

// Buffer variables whose shared constants every shader reads through the sampler set-up, so
// they count as used even when the compiler marked them unused.
bool isSamplerSetting(const char* name) {
    return std::strcmp(name, "g_mipFilter") == 0 || std::strcmp(name, "g_minMagFilter") == 0 ||
           std::strcmp(name, "g_maxAnisotropy") == 0 || std::strcmp(name, "g_addressMode") == 0;
}

// Hashes the characters up to the terminating zero, which is not part of the hash. The name must
// not be null.
uint64_t nameHash(const char* name) { return ari::fnv1a64(reinterpret_cast<const uint8_t*>(name), std::strlen(name)); }

} // namespace

// A null render context is allowed: init then reads the tables but makes no sampler states and no
// shaders.
Effect::Effect(RenderContextInterface* renderContext, const char* /*name*/) : interface_(renderContext) {}

Effect::~Effect() = default;

// The pointer goes straight into stringPool_, so it holds only until that vector is next assigned.
const char* Effect::poolText(int32_t offset) const {
    return offset == NO_NAME ? nullptr : reinterpret_cast<const char*>(stringPool_.data()) + offset;
}

// Builds the tables in the order they depend on each other: the string pool, then types and
// annotations, then views and buffers that point to both, and shaders last. Every early return
// leaves tables_ at Refused, so after a failed load another init returns INVALID_ARG until clear()
// has run.
int32_t Effect::init(Interface* host, const void* image, std::size_t byteCount) {
    switch (tables_) {
    case Tables::Empty:
        break;
    case Tables::Refused:
    case Tables::Read:
        // A read over another's tables would mix the two files' parameters and blocks.
        XJFX_LOG_ERROR("Xjfx::Effect::init(): the effect holds an earlier read; it reads another only once cleared\n");
        return status::INVALID_ARG;
    }
    // Refused until the read below has finished whole.
    tables_ = Tables::Refused;
    host_ = host;
    EffectImage reader;
    const int32_t status = reader.read(image, byteCount, interface_ != nullptr);
    if (status != status::OK)
        return status;

    const auto copy = [](std::span<const uint8_t> bytes, std::vector<uint8_t>& out) {
        out.assign(bytes.begin(), bytes.end());
    };
    // The pool is copied before anything else because names in the type table, the annotation
    // table and all descriptions point into this copy, not into the caller's image. It must not be
    // changed while they are in use.
    copy(reader.stringPool(), stringPool_);
    copy(reader.selectionPrograms(), byteCode_);
    copy(reader.selectionTables(), selectionTables_);
    const char* pool = reinterpret_cast<const char*>(stringPool_.data());
    typeTable_.init(reader, pool);
    annotationTable_.init(reader, pool);

    selectionVariables_.resize(reader.selectionVariableCount());
    for (uint32_t i = 0; i < reader.selectionVariableCount(); ++i) {
        const ImageSelectionVariableRecord record = reader.selectionVariable(i);
        selectionVariables_[i] = {record.offset, record.valueSize, record.valueSlot,
                                  std::vector<uint8_t>(record.candidates.begin(), record.candidates.end())};
    }

    renderStates_.resize(reader.renderStateCount());
    for (uint32_t i = 0; i < reader.renderStateCount(); ++i)
        convertRenderState(reader.renderState(i), renderStates_[i]);
    if (interface_ != nullptr) {
        samplerStates_.clear();
        samplerStates_.reserve(reader.samplerCount());
        for (uint32_t i = 0; i < reader.samplerCount(); ++i) {
            // The slot is made with its deleter even though the pointer is still null, because a
            // sampler made through interface_ has to be released through it too.
            SamplerStatePtr& sampler = samplerStates_.emplace_back(nullptr, ResourceDeleter{interface_});
            // A sampler the device refused for its state is no fault of the image: the effect waits,
            // as for a shader refused so, and is made again when the device is back. One the usable
            // device refused stays empty (logged), and the passes that sample through it are skipped.
            switch (convertSamplerState(reader.sampler(i), sampler)) {
            case DeviceAnswer::MAKES_NONE:
                return status::DEVICE_MAKES_NONE;
            case DeviceAnswer::MAKES_OBJECTS:
            case DeviceAnswer::REFUSED:
                break;
            }
        }
    }

    // Views are loaded before uniform buffers, so parameter indices begin with shader resource
    // views, go on with unordered access views and end with what the buffers add. Changing the
    // order renumbers every parameter handle.
    int32_t result = loadViews(reader, ViewKind::ShaderResource);
    if (result == status::OK)
        result = loadViews(reader, ViewKind::UnorderedAccess);
    if (result != status::OK)
        return result;

    // The position in this array is cast to ResourceList below, so the order must follow the
    // values of that enumeration. A swapped pair would compile and fill the wrong lists.
    std::vector<int32_t>* const lists[RESOURCE_LIST_COUNT] = {&samplersInfo_, &srvsInfo_,         &uavsInfo_,
                                                              &ubuffersInfo_, &renderStatesInfo_, &shadersInfo_};
    for (uint32_t list = 0; list < RESOURCE_LIST_COUNT; ++list) {
        const auto kind = static_cast<ResourceList>(list);
        lists[list]->resize(reader.resourceListSize(kind));
        for (uint32_t i = 0; i < reader.resourceListSize(kind); ++i)
            (*lists[list])[i] = reader.resourceListEntry(kind, i);
    }

    loadTechniques(reader);
    // Shaders come after the views and buffers and are left out without a render context, so such
    // an effect can still be asked for its parameters and techniques.
    result = loadUniformBuffers(reader);
    if (result == status::OK && interface_ != nullptr)
        result = loadShaders(reader);
    if (result != status::OK)
        return result;

    // Tested once after loading, since addVariable counts in 64 bits and accepts more. No handle
    // may be made before this test, as makeParameterHandle cuts the index to 16 bits.
    if (variables_.size() > MAX_PARAMETERS) {
        XJFX_LOG_ERROR("%zu parameters exceeds the number supported by the runtime (%d).", variables_.size(),
                       static_cast<int32_t>(MAX_PARAMETERS));
        return status::INVALID_DATA;
    }
    // Each parameter has a name of its own, so names and variables match one to one. Semantics may
    // be missing or shared by several parameters, so that map can only be as large or smaller.
    RQ_ASSERT(varByName_.size() == variables_.size());
    RQ_ASSERT(varBySemantic_.size() <= varByName_.size());
    // Every id the load was handed was registered before this point.
    if (host_ != nullptr)
        hostConstants_ = host_->getSharedConstantStorage().constants();
    // Set as the last step, so this state stands for a load in which every table was filled.
    tables_ = Tables::Read;
    return status::OK;
}

// Keeps the pointer it is given, so the description must stay at its address as long as variables_
// refers to it. The name must not be null, as the map key is a view of its characters. resIdx is
// the position of the view among its kind, or of the buffer the parameter belongs to.
int32_t Effect::addVariable(const VariableDesc* desc, int32_t resIdx) {
    const uint64_t index = variables_.size();
    // Handles number parameters in 16 bits; the count test after loading reports the overflow.
    RQ_ASSERT(index < static_cast<uint64_t>(std::numeric_limits<int32_t>::max()));
    // On a name already present, emplace leaves the first entry as it is, and returning before the
    // push keeps the map and variables_ the same size.
    const auto inserted = varByName_.emplace(std::string_view(desc->name), static_cast<uint32_t>(index));
    if (!inserted.second) {
        XJFX_LOG_ERROR("Xjfx::Effect::init(): the parameter name %s is used twice\n", desc->name);
        return status::INVALID_DATA;
    }
    variables_.push_back({desc, resIdx});
    return status::OK;
}

// A view whose semantic the host has an id for is put in the semantics map and does not become a
// parameter, so it cannot be found by name. Resource indices still count every view: if the host
// takes the second of three, the other two become parameters with resource indices 0 and 2.
int32_t Effect::loadViews(const EffectImage& image, ViewKind kind) {
    const bool srv = kind == ViewKind::ShaderResource;
    auto& semantics = srv ? srvSemantics_ : uavSemantics_;
    const uint32_t count = image.viewCount(kind);
    (srv ? srvCount_ : uavCount_) = static_cast<int32_t>(count);
    for (uint32_t i = 0; i < count; ++i) {
        const ImageViewRecord record = image.view(kind, i);
        VariableDesc& desc = resourceDescs_.emplace_back();
        desc.name = poolText(record.name);
        desc.semantic = poolText(record.semantic);
        desc.elements = record.elements;
        desc.arrayStride = 0;
        desc.annotationList = static_cast<uint32_t>(record.annotationList);
        desc.flags = record.flags;
        desc.type = &typeTable_.getType(record.type);
        desc.defaultVal = nullptr;
        if (desc.semantic != nullptr && host_ != nullptr) {
            // Starts at -1 so that an OK status with no id found can be told from a match: only an
            // id of 0 or more takes the view out of the parameters.
            int32_t id = -1;
            const int32_t found = hostSemanticId(
                desc.semantic, srv ? ConstantForm::shaderResourceView() : ConstantForm::unorderedAccessView(),
                desc.name, id);
            if (found != status::OK)
                return found;
            if (id >= 0) {
                semantics[i] = ViewSemantic{id, i, record.flags & 1};
                continue;
            }
        }
        const int32_t status = addVariable(&desc, static_cast<int32_t>(i));
        if (status != status::OK)
            return status;
        // The parameter just added is the last one, hence size() - 1. A semantic used again
        // overwrites the earlier entry, so the last parameter with it is the one found.
        if (desc.semantic != nullptr)
            varBySemantic_[desc.semantic] = static_cast<uint32_t>(variables_.size() - 1);
    }
    return status::OK;
}

// Fills the techniques in image order and then sorts them, so an index from the image no longer
// names the same technique afterwards. Names are hashed here, so both technique and pass names
// must be present.
void Effect::loadTechniques(const EffectImage& image) {
    techniques_.resize(image.techniqueCount());
    for (uint32_t t = 0; t < image.techniqueCount(); ++t) {
        const ImageTechniqueRecord record = image.technique(t);
        Technique& technique = techniques_[t];
        technique.name = poolText(record.name);
        technique.nameHash = nameHash(technique.name);
        technique.annotationList = static_cast<uint32_t>(record.annotationList);
        technique.passes.resize(record.passCount);
        for (uint32_t p = 0; p < record.passCount; ++p) {
            const ImagePassRecord pass = image.pass(t, p);
            const char* name = poolText(pass.name);
            // The values are given by position, so their order must follow the fields of Pass. The
            // shader entries look alike, and exchanging two could go unnoticed by the compiler.
            technique.passes[p] = Pass{name,
                                       nameHash(name),
                                       pass.unread,
                                       pass.pixelShader,
                                       pass.vertexShader,
                                       pass.computeShader,
                                       pass.domainShader,
                                       pass.hullShader,
                                       pass.geometryShader,
                                       pass.renderState};
        }
    }
    // getTechniqueByName does a binary search and needs exactly this strcmp order. Technique
    // handles number the sorted positions: an image listing B before A gives A index 0. The stable
    // sort keeps techniques of equal name in image order, so the search finds the first of them.
    std::stable_sort(techniques_.begin(), techniques_.end(),
                     [](const Technique& a, const Technique& b) { return std::strcmp(a.name, b.name) < 0; });
}

// Takes one of four ways for each buffer. The $Selection buffer adds only its variables, while
// $Global adds its variables and is declared, but neither becomes a parameter itself. A shared
// buffer is registered and becomes a parameter, without its variables being added by
// addBufferVariables. Other buffers do all three: variables, parameter, declaration.
int32_t Effect::loadUniformBuffers(const EffectImage& image) {
    const uint32_t count = image.uniformBufferCount();
    // Descriptions point into the buffers' defaults: no reallocation while they are added.
    ubDescs_.reserve(count);
    std::size_t contentBudget = typeContentBudget(image);
    for (uint32_t b = 0; b < count; ++b) {
        const ImageUniformBufferRecord record = image.uniformBuffer(b);
        UniformBufferDesc& desc = ubDescs_.emplace_back();
        desc.flags = record.flags;
        // Rounds the size up to a multiple of 16 and fills the rest with zeros: 20 bytes of
        // defaults give (20 + 15) / 16 * 16 = 32, the last 12 of them zero. Empty defaults stay
        // empty.
        desc.defaults.assign(
            (record.defaults.size() + DEFAULTS_ALIGNMENT - 1) / DEFAULTS_ALIGNMENT * DEFAULTS_ALIGNMENT, 0);
        std::copy(record.defaults.begin(), record.defaults.end(), desc.defaults.begin());
        const char* name = poolText(record.name);
        int32_t status = status::OK;
        const bool special = std::strcmp(name, "$Selection") == 0 || std::strcmp(name, "$Global") == 0;
        // The two special buffers are the effect's own whatever their shared flag says; bindings
        // keep copies of them.
        if (special)
            desc.flags &= ~1u;
        if (std::strcmp(name, "$Selection") == 0) {
            // Must be set before the variables are added, because addBufferVariables compares the
            // buffer with this index to choose the list for its semantic bindings.
            selectionBufIdx_ = static_cast<int32_t>(b);
            status = addBufferVariables(image, b);
        } else if (std::strcmp(name, "$Global") == 0) {
            status = addBufferVariables(image, b);
            if (status == status::OK)
                status = declareBuffer(image, b, contentBudget);
        } else if ((record.flags & 1) != 0) {
            status = registerSharedBuffer(image, b, contentBudget);
            if (status == status::OK)
                status = addUniformBufferParameter(image, b);
        } else {
            // The variables are added before the buffer itself, so their parameter indices come
            // just before the index of the buffer.
            status = addBufferVariables(image, b);
            if (status == status::OK)
                status = addUniformBufferParameter(image, b);
            if (status == status::OK)
                status = declareBuffer(image, b, contentBudget);
        }
        if (status != status::OK)
            return status;
    }
    return status::OK;
}

// Makes each variable of the buffer a parameter whose resource index is the buffer's. The entry in
// ubDescs_ must already hold its rounded defaults, since the variables point into them.
int32_t Effect::addBufferVariables(const EffectImage& image, uint32_t buffer) {
    const ImageUniformBufferRecord record = image.uniformBuffer(buffer);
    const uint8_t* defaults = ubDescs_[buffer].defaults.data();
    for (uint32_t v = 0; v < record.variableCount; ++v) {
        const ImageVariableRecord variable = image.bufferVariable(buffer, v);
        UBVariableDesc& desc = ubVariableDescs_.emplace_back();
        desc.name = poolText(variable.name);
        desc.semantic = poolText(variable.semantic);
        desc.elements = variable.elements;
        desc.arrayStride = variable.arrayStride;
        desc.annotationList = static_cast<uint32_t>(variable.annotationList);
        desc.flags = variable.flags;
        // Clearing bit 1 marks the variable as used. It has to happen before the semantic binding
        // below is decided, and it also lets makeParameterHandle give the variable a real bind
        // index.
        if (isSamplerSetting(desc.name))
            desc.flags &= ~2u;
        desc.type = &typeTable_.getType(variable.type);
        // The reader holds every variable inside its buffer's rounded defaults.
        desc.defaultVal = defaults + variable.offset;
        desc.offset = variable.offset;
        const int32_t status = addVariable(&desc, static_cast<int32_t>(buffer));
        if (status != status::OK)
            return status;
        // Semantics of buffer variables are entered only when there is a host, so without one
        // getParameterBySemantic does not find them, while views are entered either way.
        if (desc.semantic == nullptr || host_ == nullptr)
            continue;
        varBySemantic_[desc.semantic] = static_cast<uint32_t>(variables_.size() - 1);
        int32_t id = -1;
        // Unlike a view, a variable the host knows stays a parameter. The id only adds a binding,
        // and the size passed along is the extent without the gap after the last element.
        const int32_t found = hostSemanticId(desc.semantic, valueOf(desc), desc.name, id);
        if (found != status::OK)
            return found;
        // A variable marked unused gets no binding even when the host knows its semantic. Those of
        // the selection buffer go to a list of their own, apart from the bindings of all other
        // buffers.
        if (id >= 0 && (desc.flags & 2) == 0) {
            const SemanticBinding binding{&desc, id, buffer, (desc.flags & 1) != 0};
            (static_cast<int32_t>(buffer) == selectionBufIdx_ ? selectionSemanticBindings_ : semanticBindings_)
                .push_back(binding);
        }
    }
    return status::OK;
}

// Makes the whole buffer one parameter, with the same resource index as its variables. The flags
// can come straight from the record: only the two special buffers have theirs changed in ubDescs_,
// and neither gets here.
int32_t Effect::addUniformBufferParameter(const EffectImage& image, uint32_t buffer) {
    const ImageUniformBufferRecord record = image.uniformBuffer(buffer);
    VariableDesc& desc = resourceDescs_.emplace_back();
    desc.name = poolText(record.name);
    desc.semantic = nullptr;
    desc.elements = 1;
    desc.arrayStride = 0;
    desc.annotationList = static_cast<uint32_t>(record.annotationList);
    desc.flags = record.flags;
    desc.type = &uniformBufferType();
    desc.defaultVal = ubDescs_[buffer].defaults.data();
    return addVariable(&desc, static_cast<int32_t>(buffer));
}

// Makes the shaders in image order, so a shader keeps its image index in shaders_. The first
// failure ends the load, and the shaders made so far stay until clear() or destruction.
int32_t Effect::loadShaders(const EffectImage& image) {
    shaders_.clear();
    shaders_.resize(image.shaderCount());
    for (uint32_t i = 0; i < image.shaderCount(); ++i) {
        const std::span<const uint8_t> blob = image.shaderBlob(i);
        const int32_t status = shaders_[i].init(interface_, blob.data(), blob.size(), "Xjfx/Effect/shader");
        if (status < 0)
            return status;
        // Needs the shader just made, so it can only run after init. Here any status but OK ends
        // the load, while init above ends it only with a negative one.
        const int32_t bindings = image.checkShaderBindings(i, shaders_[i]);
        if (bindings != status::OK)
            return bindings;
    }
    return status::OK;
}

// Brings the effect back to Empty, the one state in which init accepts an image. Only the two
// state caches are emptied under their locks, one after the other, so nothing else may be reading
// the effect meanwhile. The string pool is left alone, as the next init assigns it anew.
void Effect::clear() {
    // The holders first: they point at the shaders and sampler states.
    {
        const std::unique_lock lock(graphicsStatesLock_);
        graphicsStates_.clear();
        skippedGraphicsKeys_.clear();
    }
    {
        const std::unique_lock lock(computeStatesLock_);
        computeStates_.clear();
        skippedComputeKeys_.clear();
    }
    selectionTables_.clear();
    byteCode_.clear();
    renderStates_.clear();
    samplerStates_.clear();
    for (std::vector<int32_t>* list :
         {&samplersInfo_, &ubuffersInfo_, &renderStatesInfo_, &srvsInfo_, &uavsInfo_, &shadersInfo_})
        list->clear();
    ubDescs_.clear();
    semanticBindings_.clear();
    selectionSemanticBindings_.clear();
    srvSemantics_.clear();
    uavSemantics_.clear();
    shaders_.clear();
    techniques_.clear();
    varByName_.clear();
    varBySemantic_.clear();
    variables_.clear();
    resourceDescs_.clear();
    ubVariableDescs_.clear();
    selectionVariables_.clear();
    sharedUniformBuffers_.clear();
    declarationShares_.clear();
    // No buffer has index -1, so during the next load bindings go to the ordinary list unless a
    // $Selection buffer is met.
    selectionBufIdx_ = -1;
    srvCount_ = 0;
    uavCount_ = 0;
    tables_ = Tables::Empty;
    hostConstants_.clear();
}

// --- Handles and lookups -----------------------------------------------------------------------

EffectHandle Effect::makeParameterHandle(uint32_t index) const {
    // The handle is worked out anew from the tables at each call and not stored, so equal tables
    // give equal handles. isOwnHandle depends on this.
    RQ_ASSERT(index < variables_.size());
    const Variable& variable = variables_[index];
    RQ_ASSERT(variable.resIdx >= 0 && variable.resIdx <= 255);
    const auto resourceIndex = static_cast<uint8_t>(variable.resIdx);
    RQ_ASSERT(resourceIndex <= EffectHandle::MAX_PARAM_RESOURCE_BIND_INDEX);
    // Bit 1 marks an unused parameter. Its handle carries the marker in place of the index, which
    // is what isParameterUsed looks at; the real index remains only in the variable's resIdx.
    const uint8_t bindIndex = (variable.desc->flags & 2) != 0 ? EffectHandle::UNUSED_BIND_INDEX : resourceIndex;
    const auto variableIndex = static_cast<uint16_t>(index);
    const TypeDesc& type = *variable.desc->type;
    switch (static_cast<UniformType>(type.uniformType)) {
    case UniformType::Struct:
        RQ_ASSERT(type.typeClass == TYPE_CLASS_STRUCT);
        [[fallthrough]];
    case UniformType::Int:
    case UniformType::UInt:
    case UniformType::Float:
    case UniformType::Bool:
    case UniformType::Value7:
    case UniformType::Value9: {
        // The cast is right only for descriptions made by addBufferVariables. Those in
        // resourceDescs_ are plain VariableDesc objects without an offset, so their types must
        // lead to the other cases.
        const uint32_t byteOffset = static_cast<const UBVariableDesc*>(variable.desc)->offset;
        // Counts the gap after the last element too, unlike variableExtent: three 4-byte elements
        // with 12 bytes after each give 48 here and 36 there. The sum is made in 64 bits so that
        // the range test below sees the true size.
        const uint64_t varSizeBytes =
            (uint64_t{type.elementSize} + variable.desc->arrayStride) * variable.desc->elements;
        // Offset and size are stored in 16 bits each and must be multiples of 4, so 65532 is the
        // largest value either may have.
        RQ_ASSERT(byteOffset < 0x10000);
        RQ_ASSERT((byteOffset % 4) == 0);
        RQ_ASSERT(varSizeBytes < 0x10000);
        RQ_ASSERT((varSizeBytes % 4) == 0);
        return EffectHandle(variableIndex, bindIndex, static_cast<uint16_t>(byteOffset),
                            static_cast<uint16_t>(varSizeBytes));
    }
    case UniformType::ShaderResource:
        return EffectHandle(HandleType::SRVParameter, variableIndex, bindIndex);
    case UniformType::UnorderedAccess:
        return EffectHandle(HandleType::UAVParameter, variableIndex, bindIndex);
    case UniformType::UniformBuffer:
        return EffectHandle(HandleType::UniformBufferParameter, variableIndex, bindIndex);
    }
    RQ_ASSERT(false);
    return {};
}

// With a null parent the index counts the effect's parameters; with a struct parameter as parent
// it counts that struct's members. An index out of range or a parent that is no struct gives the
// null handle. Other parents must be handles of this effect, as getParameterByHandle asserts.
EffectHandle Effect::getParameter(EffectHandle parent, uint32_t index) const {
    if (parent.isNull())
        return index < varByName_.size() ? makeParameterHandle(index) : EffectHandle();
    // A struct member's own members have no handles (a member handle names no parameter), and
    // the member counts that lead here come from the file: such a parent gives the null handle.
    if (!isEffectParameterType(parent.getType()))
        return {};
    const TypeDesc& type = *getParameterByHandle(parent)->desc->type;
    if (type.typeClass != TYPE_CLASS_STRUCT || index >= type.rows)
        return {};
    // For a struct, columns is the index of its first member and rows the number of members: with
    // columns 10 and rows 3, index 2 gives member 12. The 64-bit sum cannot wrap before the range
    // test.
    const uint64_t member = uint64_t{type.columns} + index;
    // Handles number members in 16 bits.
    if (member > std::numeric_limits<uint16_t>::max())
        return {};
    return EffectHandle(HandleType::StructMember, static_cast<uint16_t>(member));
}

EffectHandle Effect::getParameterByName(std::string_view name) const {
    const auto found = varByName_.find(name);
    return found == varByName_.end() ? EffectHandle() : getParameter(EffectHandle(), found->second);
}

// Finds only what loading entered: views taken over by the host are missing, and of several
// parameters with one semantic the last loaded is returned.
EffectHandle Effect::getParameterBySemantic(std::string_view semantic) const {
    const auto found = varBySemantic_.find(semantic);
    return found == varBySemantic_.end() ? EffectHandle() : getParameter(EffectHandle(), found->second);
}

EffectHandle Effect::getTechnique(uint16_t index) const {
    return index < techniques_.size() ? EffectHandle(HandleType::Technique, index) : EffectHandle();
}

// The search gives the first technique not ordered before the name, which may be a different one:
// looking for B among A and C stops at C. Hence the comparison for equality afterwards. The name
// must not be null.
EffectHandle Effect::getTechniqueByName(const char* name) const {
    const auto found = std::lower_bound(techniques_.begin(), techniques_.end(), name,
                                        [](const Technique& t, const char* n) { return std::strcmp(t.name, n) < 0; });
    if (found == techniques_.end() || std::strcmp(found->name, name) != 0)
        return {};
    return EffectHandle(HandleType::Technique, static_cast<uint16_t>(found - techniques_.begin()));
}

// Techniques, annotations and struct members are checked by index alone. A parameter handle is
// compared with the one this effect would make: if parameter 5 lies at offset 16 here, a handle
// for parameter 5 with offset 32 is refused.
bool Effect::isOwnHandle(EffectHandle handle) const {
    const uint32_t index = handle.getVariableIndex();
    switch (handle.getType()) {
    case HandleType::Invalid:
        return false;
    case HandleType::Technique:
        return index < techniques_.size();
    case HandleType::Annotation:
        return index < annotationTable_.getTotalCount();
    case HandleType::StructMember:
        return index < typeTable_.getStructMemberCount();
    default:
        // A parameter handle carries its bind index, offset and size: all must be this load's.
        return isEffectParameterType(handle.getType()) && index < variables_.size() &&
               makeParameterHandle(index) == handle;
    }
}

// The pointer leads into techniques_, so it must not be kept across clear().
const Technique* Effect::getTechniqueByHandle(EffectHandle handle) const {
    RQ_ASSERT(isHandleValidForEffect(handle));
    RQ_ASSERT(handle.getType() == HandleType::Technique);
    RQ_ASSERT_TEXT(handle.getVariableIndex() < techniques_.size(),
                   "handle.getVariableIndex() < static_cast<ssize_t>(techniques_.size())");
    return &techniques_[handle.getVariableIndex()];
}

// The pointer leads into variables_, so it must not be kept across clear(). Handles of struct
// members are not accepted, since their index counts members and not parameters.
const Variable* Effect::getParameterByHandle(EffectHandle handle) const {
    RQ_ASSERT(isHandleValidForEffect(handle));
    RQ_ASSERT(isEffectParameterType(handle.getType()));
    RQ_ASSERT_TEXT(handle.getVariableIndex() < variables_.size(),
                   "handle.getVariableIndex() < static_cast<ssize_t>(variables_.size())");
    return &variables_[handle.getVariableIndex()];
}

bool Effect::isParameterUsed(EffectHandle param) const {
    RQ_ASSERT(isHandleValidForEffect(param));
    RQ_ASSERT(isEffectParameterType(param.getType()));
    return param.getResourceBindIndex() < EffectHandle::UNUSED_BIND_INDEX;
}

// An estimate from container sizes: vectors of plain values count by capacity, maps by their keys
// and values without the cost of their nodes. What shaders and sampler states hold beyond their
// own objects is not included, nor are the graphics and compute state caches.
std::size_t Effect::memoryUsage() const {
    std::size_t bytes = sizeof(*this) + stringPool_.capacity() + selectionTables_.capacity() + byteCode_.capacity();
    bytes += renderStates_.capacity() * sizeof(ari::RenderState);
    bytes += samplerStates_.capacity() * sizeof(SamplerStatePtr);
    for (const std::vector<int32_t>* list :
         {&samplersInfo_, &ubuffersInfo_, &renderStatesInfo_, &srvsInfo_, &uavsInfo_, &shadersInfo_})
        bytes += list->capacity() * sizeof(int32_t);
    for (const UniformBufferDesc& desc : ubDescs_)
        bytes += sizeof(desc) + desc.defaults.capacity();
    bytes += (semanticBindings_.capacity() + selectionSemanticBindings_.capacity()) * sizeof(SemanticBinding);
    bytes += (srvSemantics_.size() + uavSemantics_.size()) * (sizeof(uint32_t) + sizeof(ViewSemantic));
    bytes += shaders_.capacity() * sizeof(Shader);
    for (const Technique& technique : techniques_)
        bytes += sizeof(technique) + technique.passes.capacity() * sizeof(Pass);
    bytes += (varByName_.size() + varBySemantic_.size()) * (sizeof(std::string_view) + sizeof(uint32_t));
    bytes += variables_.capacity() * sizeof(Variable);
    bytes += resourceDescs_.size() * sizeof(VariableDesc) + ubVariableDescs_.size() * sizeof(UBVariableDesc);
    for (const SelectionVariable& variable : selectionVariables_)
        bytes += sizeof(variable) + variable.candidates.capacity();
    bytes += sharedUniformBuffers_.capacity() * sizeof(SharedUniformBuffer);
    bytes += typeTable_.getTypeCount() * sizeof(TypeDesc) + typeTable_.getStructMemberCount() * sizeof(UBVariableDesc);
    bytes += annotationTable_.getTotalCount() * sizeof(Annotation) + annotationTable_.getValues().capacity();
    return bytes;
}

// On failure the half-loaded effect is destroyed here and out keeps what it held before. On
// success out takes the new effect and any effect it owned is destroyed.
int32_t CreateEffect(RenderContextInterface* renderContext, Interface* host, const void* image, std::size_t byteCount,
                     const char* name, std::unique_ptr<Effect>& out) {
    if (image == nullptr || byteCount == 0)
        return status::INVALID_ARG;
    std::unique_ptr<Effect> effect(new (std::nothrow) Effect(renderContext, name));
    if (!effect)
        return status::OUT_OF_MEMORY;
    const int32_t status = effect->init(host, image, byteCount);
    // Only a negative status counts as failure; any other is returned to the caller together with
    // the effect.
    if (status < 0)
        return status;
    out = std::move(effect);
    return status;
}

} // namespace Xjfx
