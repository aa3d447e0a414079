// Xjfx::Effect: the loaded form of one compiled effect image. It owns every table built from the
// image (techniques and passes, parameters with their descriptions and defaults, render and
// sampler states, shaders, annotations, the resource index lists and the selection data), answers
// lookups by name, semantic and index with 8-byte handles, and resolves a pass's choices of
// shaders, render states and samplers, directly or through a selection program over the values
// of a binding's "$Selection" buffer. After loading it is read-only.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <span>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "ari/render_state.hpp"
#include "ari/types.hpp"
#include "xjfx/annotation_table.hpp"
#include "xjfx/effect_binding.hpp"
#include "xjfx/effect_desc.hpp"
#include "xjfx/effect_handle.hpp"
#include "xjfx/effect_image.hpp"
#include "xjfx/pipeline_state_holder.hpp"
#include "xjfx/render_context_interface.hpp"
#include "xjfx/shader.hpp"
#include "xjfx/shared_constant_storage.hpp"
#include "xjfx/type_table.hpp"
#include "xjfx/variable_desc.hpp"

namespace ari {
class ComputePipelineStateBinding;
class GraphicsPipelineStateBinding;
} // namespace ari

namespace Xjfx {

class Context;
class EvaluateGraphicsParams;
class Interface;

// One parameter: its description (a `VariableDesc`, or a `UBVariableDesc` for a buffer variable)
// and its resource index: the uniform buffer for buffer variables and uniform buffers, the view's
// position in its table for views.
struct Variable {
    const VariableDesc* desc = nullptr;
    int32_t resIdx = 0;
};

struct UniformBufferDesc {
    uint32_t flags = 0;            // bit 0: shared buffer
    Declaration sharedDeclaration; // the shared declaration, none unless shared
    Declaration declaration;       // the own declaration in the host's uniform buffer storage, or none
    std::vector<uint8_t> defaults; // the default data rounded up to 16 bytes
};

// A buffer variable fed by a shared constant of the host.
struct SemanticBinding {
    const UBVariableDesc* desc = nullptr;
    int32_t handlerId = -1;
    uint32_t bufferIndex = 0;
    bool noUpdate = false; // evaluation does not ask the host to refresh the constant
};

struct Pass {
    const char* name = nullptr;
    uint64_t nameHash = 0;
    uint32_t unread = 0;
    // Selectors into the resource index lists; -1 is none.
    int32_t psResIdx = -1;
    int32_t vsResIdx = -1;
    int32_t csResIdx = -1;
    int32_t dsResIdx = -1;
    int32_t hsResIdx = -1;
    int32_t gsResIdx = -1;
    int32_t renderStateResIdx = -1;
};

struct Technique {
    const char* name = nullptr;
    uint64_t nameHash = 0;
    uint32_t annotationList = 0;
    std::vector<Pass> passes;
};

struct SelectionVariable {
    uint32_t offset = 0;    // of its value inside the "$Selection" buffer
    uint32_t valueSize = 0; // bytes of one value
    uint32_t valueSlot = 0; // where a selection evaluation puts its candidate position
    std::vector<uint8_t> candidates;
};

struct SharedUniformBuffer {
    uint32_t bufferIndex = 0;
    Declaration declaration;
};

class Effect {
public:
    // The render context creates samplers and shaders; without one loading skips both. The name
    // is not kept.
    Effect(RenderContextInterface* renderContext, const char* name);
    ~Effect();
    Effect(const Effect&) = delete;
    Effect& operator=(const Effect&) = delete;

    // Reads an image into this empty (new or cleared) effect: 0, or the status of the first
    // refusal after one ERROR line; a failed read leaves what was built so far. An effect that
    // holds a read, whole or failed, reads nothing until it is cleared: INVALID_ARG and one ERROR.
    int32_t init(Interface* host, const void* image, std::size_t byteCount);

    // Empties every table but the string pool, the type table and the annotation table, which the
    // next `init` overwrites.
    void clear();

    bool isHandleValidForEffect(EffectHandle handle) const { return handle.getType() != HandleType::Invalid; }
    // Whether a handle names an entry of this effect as it is loaded now: a technique, parameter
    // (with this load's bind index, offset and size), struct member or annotation it has. Handles
    // kept across a reload or release, or made from counts a file gives, are tested with this
    // before they reach the lookups, which end the process on a handle that is not the effect's own.
    bool isOwnHandle(EffectHandle handle) const;

    EffectHandle getParameter(EffectHandle parent, uint32_t index) const;
    EffectHandle getParameterByName(std::string_view name) const;
    EffectHandle getParameterBySemantic(std::string_view semantic) const;
    EffectHandle getTechnique(uint16_t index) const;
    EffectHandle getTechniqueByName(const char* name) const;
    const Technique* getTechniqueByHandle(EffectHandle handle) const;
    const Variable* getParameterByHandle(EffectHandle handle) const;
    bool isParameterUsed(EffectHandle param) const;

    // --- Selection programs and selectors ------------------------------------------------------
    // `selection` is the bytes of a binding's copy of the "$Selection" buffer.

    // Runs the program an entry of 0x10000 or more refers to: 0 and the entry of its result table,
    // or INVALID_DATA when the program, a value or the result lies outside what the effect has.
    int32_t evaluateByteCode(std::span<const uint8_t> selection, int32_t entry, uint32_t& index) const;
    // Runs a program's words (magic, result table offset, then {multiplier, value slot} pairs);
    // `length` is its byte count from the magic on.
    int32_t evaluateArraySelection(std::span<const uint8_t> selection, std::span<const uint8_t> words, uint32_t length,
                                   uint32_t& index) const;

    // The shader a pass selector chooses, or null for none.
    const Shader* selectShader(int32_t selector, std::span<const uint8_t> selection) const;
    // Writes the render state a pass selector chooses into `state` (unchanged for none); true when
    // the choice went through a program, so that it depends on the selection buffer.
    bool selectRenderState(int32_t selector, std::span<const uint8_t> selection, ari::RenderState& state) const;
    // The sampler state a shader's sampler binding chooses, or null (index -1, none, or a sampler
    // whose creation failed).
    const ari::SamplerState* selectSampler(int32_t resIdx, std::span<const uint8_t> selection) const;

    // The same over a binding: its copy of the "$Selection" buffer is the selection.
    int32_t evaluateByteCode(const EffectBinding& binding, int32_t entry, uint32_t& index) const {
        return evaluateByteCode(selectionBytes(binding), entry, index);
    }
    const Shader* selectShader(int32_t selector, const EffectBinding& binding) const {
        return selectShader(selector, selectionBytes(binding));
    }
    bool selectRenderState(int32_t selector, const EffectBinding& binding, ari::RenderState& state) const {
        return selectRenderState(selector, selectionBytes(binding), state);
    }
    const ari::SamplerState* selectSampler(int32_t resIdx, const EffectBinding& binding) const {
        return selectSampler(resIdx, selectionBytes(binding));
    }

    // How many times the candidates of the selection variables were searched for a selection's
    // values: once per evaluation (or selector query) that runs a program.
    uint64_t candidateSearchCount() const { return candidateSearches_.load(std::memory_order_relaxed); }

    // The FNV-1a 64 hash of the binding's copy of buffer `selectionBufIndex`, recomputed only when
    // the copy's version differs from the one the binding cached it for. Clears the copy's dirty
    // flag, so that the next write that changes a value advances its version.
    uint64_t getAndCacheSelectionBufferHash(EffectBinding* inOutTable, int32_t selectionBufIndex) const;

    // --- State conversion ----------------------------------------------------------------------

    // Converts an image render state record into a render state: enumerated fields outside their
    // value lists become 0, and with independent blending off only target 0's blend fields are
    // taken (every target keeps its write mask).
    static void convertRenderState(const std::array<uint8_t, 32>& record, ari::RenderState& state);
    // Creates the sampler of an image sampler record through the render context; how the device
    // stood when it answered comes back. On a refusal `sampler` stays empty; one of the usable
    // device is logged.
    DeviceAnswer convertSamplerState(const ImageSamplerRecord& record, SamplerStatePtr& sampler) const;

    // --- Bindings ------------------------------------------------------------------------------

    // A new binding over this effect, set up; null (after an ERROR line) when the effect cannot be
    // bound.
    std::unique_ptr<EffectBinding> createEffectBinding();
    // Prepares a binding of this effect: view tables, one block holding the copies of the
    // effect's own uniform buffers (the "$Selection" copy filled from its defaults, the others tied
    // to their declarations in the host's storage), then the first technique by name. Returns its
    // first pass, or null after an ERROR line when the effect has no technique or an own buffer
    // no bytes; the binding then has no technique. (Loading refuses techniques without passes.)
    const Pass* setupEffectBinding(EffectBinding& binding);

    // --- Descriptions and values ---------------------------------------------------------------
    // Reads answer 0, or INVALID_ARG for a handle kind they do not answer, leaving the output as it
    // was (the bool form of `getBool` writes false then). Null and foreign handle kinds are fatal.

    int32_t getDesc(EffectDesc* pDesc) const;
    int32_t getTechniqueDesc(EffectHandle hTechnique, EffectTechniqueDesc* pDesc) const;
    int32_t getParameterDesc(EffectHandle hParameter, EffectParameterDesc* pDesc) const;

    // An annotation of a technique or a parameter by position or by name, or the null handle.
    EffectHandle getAnnotation(EffectHandle hObject, uint32_t index) const;
    EffectHandle getAnnotationByName(EffectHandle hObject, const char* name) const;

    // Typed values of annotations of the matching value type, or of a shader parameter's default.
    int32_t getBool(EffectHandle handle, uint32_t& value) const;
    int32_t getBool(EffectHandle handle, bool& value) const;
    int32_t getInt(EffectHandle handle, int32_t& value) const;
    int32_t getUInt(EffectHandle handle, uint32_t& value) const;
    int32_t getFloat(EffectHandle handle, float& value) const;
    int32_t getVector(EffectHandle handle, std::array<float, 4>& value) const;
    int32_t getMatrix(EffectHandle handle, std::array<float, 16>& value) const;
    int32_t getString(EffectHandle handle, const char*& value) const;

    // The default bytes of a shader parameter, or null when it has none.
    const uint8_t* getDefaultShaderParameterValue(EffectHandle handle) const;
    // Copies a shader parameter's default into `destination`, at most `byteCount` bytes: the
    // elements of a strided array packed one after the other.
    int32_t getValue(EffectHandle handle, void* destination, uint32_t byteCount) const;

    // --- Writing into a binding ----------------------------------------------------------------
    // Handle kinds, unused parameters and values smaller than the parameter are fatal; a parameter
    // that does not lie inside the binding's copy of its buffer (one of a shared buffer, whose
    // copies live in the render contexts) is INVALID_ARG after an ERROR line, with nothing written.

    void setSRV(EffectBinding& table, EffectHandle handle, ari::ShaderResourceView* view) const;
    void setUAV(EffectBinding& table, EffectHandle handle, ari::UnorderedAccessView* view) const;
    int32_t setShaderParameter4B(EffectBinding& table, EffectHandle handle, UniformType srcType,
                                 const void* value) const;
    int32_t setShaderParameter16B(EffectBinding& table, EffectHandle handle, UniformType srcType,
                                  const void* value) const;
    int32_t setShaderParameter(EffectBinding& table, EffectHandle handle, UniformType srcType, const void* value,
                               uint32_t size) const;
    int32_t setShaderParameterArray(EffectBinding& table, EffectHandle handle, const void* value, uint32_t size) const;
    int32_t setShaderParameterArray(EffectBinding& table, EffectHandle handle, UniformType srcType, const void* value,
                                    uint32_t size) const;

    // Copies up to `size` bytes of a value into a copy at the variable's offset, element by element
    // for a strided array; unchanged bytes leave the copy's version as it is.
    static void copyToShaderParamBuffer(ShaderParameterBuffer& shaderParamBuffer, const UBVariableDesc& desc,
                                        const void* value, uint32_t size);

    // --- Tables --------------------------------------------------------------------------------

    RenderContextInterface* getRenderContext() const { return interface_; }
    Interface* getHost() const { return host_; }
    const std::vector<uint8_t>& getStringPool() const { return stringPool_; }
    const TypeTable& getTypeTable() const { return typeTable_; }
    const AnnotationTable& getAnnotationTable() const { return annotationTable_; }
    const std::vector<uint8_t>& getSelectionTables() const { return selectionTables_; }
    const std::vector<uint8_t>& getByteCode() const { return byteCode_; }
    const std::vector<ari::RenderState>& getRenderStates() const { return renderStates_; }
    const std::vector<SamplerStatePtr>& getSamplerStates() const { return samplerStates_; }
    const std::vector<int32_t>& getSamplersInfo() const { return samplersInfo_; }
    const std::vector<int32_t>& getUniformBuffersInfo() const { return ubuffersInfo_; }
    const std::vector<int32_t>& getRenderStatesInfo() const { return renderStatesInfo_; }
    const std::vector<int32_t>& getSRVsInfo() const { return srvsInfo_; }
    const std::vector<int32_t>& getUAVsInfo() const { return uavsInfo_; }
    const std::vector<int32_t>& getShadersInfo() const { return shadersInfo_; }
    const std::vector<UniformBufferDesc>& getUniformBufferDescs() const { return ubDescs_; }
    const std::vector<SemanticBinding>& getSemanticBindings() const { return semanticBindings_; }
    const std::vector<SemanticBinding>& getSelectionSemanticBindings() const { return selectionSemanticBindings_; }
    const std::unordered_map<uint32_t, ViewSemantic>& getSRVSemantics() const { return srvSemantics_; }
    const std::unordered_map<uint32_t, ViewSemantic>& getUAVSemantics() const { return uavSemantics_; }
    const std::vector<Shader>& getShaders() const { return shaders_; }
    const std::vector<Technique>& getTechniques() const { return techniques_; }
    const std::vector<Variable>& getVariables() const { return variables_; }
    int32_t getSelectionBufferIndex() const { return selectionBufIdx_; }
    int32_t getSRVCount() const { return srvCount_; }
    int32_t getUAVCount() const { return uavCount_; }
    const std::vector<SelectionVariable>& getSelectionVariables() const { return selectionVariables_; }
    const std::vector<SharedUniformBuffer>& getSharedUniformBuffers() const { return sharedUniformBuffers_; }

    // The effect's own size plus the bytes of its tables, copies and descriptions.
    std::size_t memoryUsage() const;

    // --- Pass evaluation -----------------------------------------------------------------------
    // A pass of a technique with a binding's values turned into a pipeline state and a fresh
    // pipeline-state binding of `context`, every slot filled. Several threads may evaluate one
    // effect at once, each with its own binding and context.

    // Null for a null pass, for a binding whose set-up failed, when the device is lost and no
    // pipeline state can be made, and when the pass cannot be drawn with the binding's selection
    // values: a stage the pass names (or its
    // vertex shader) or a sampler of its shaders resolves to none, or a tessellating pass meets a
    // primitive type without a patch form. The caller records nothing then. `params` must have a
    // clean hash; `frameBuffer` is the frame buffer the params' frame-buffer hash was taken from.
    ari::GraphicsPipelineStateBinding* evaluateGraphics(const Technique* technique, const Pass* pass,
                                                        EffectBinding* binding, Context& context,
                                                        const EvaluateGraphicsParams& params,
                                                        const ari::FrameBuffer& frameBuffer);
    // Null for a null pass, when the device refuses the pipeline state (a lost device) and when the
    // compute shader or a sampler resolves to none; the caller dispatches nothing then.
    ari::ComputePipelineStateBinding* evaluateCompute(const Technique* technique, const Pass* pass,
                                                      EffectBinding* binding, Context& context);
    // The cached holder of the pass for the binding's selection and the params, made and cached on
    // first use; null (nothing cached) when the device is lost and no pipeline state can be made,
    // or when the pass cannot be drawn (see `evaluateGraphics`).
    const GraphicsPipelineStateHolder* evaluateGraphicsPipelineState(const Technique* technique, const Pass* pass,
                                                                     EffectBinding* binding,
                                                                     const EvaluateGraphicsParams& params,
                                                                     const ari::FrameBuffer& frameBuffer);
    // The cached compute holder of the pass for the binding's selection; null when the device
    // refuses the pipeline state or the compute shader or a sampler resolves to none.
    const ComputePipelineStateHolder* evaluateComputePipelineState(const Technique* technique, const Pass* pass,
                                                                   EffectBinding* binding);

    // The pipeline-state caches: one holder per evaluation key, kept until the effect is emptied
    // or destroyed. A lookup takes the cache's lock shared; an insertion takes it exclusively and
    // keeps the holder already cached under the key if another thread got there first (the one
    // passed in is then destroyed, its pipeline state going to deferred deletion). Both answer
    // the holder the cache keeps, or null.
    const GraphicsPipelineStateHolder* findGraphicsState(uint64_t key) const;
    const GraphicsPipelineStateHolder* insertGraphicsState(uint64_t key,
                                                           std::unique_ptr<GraphicsPipelineStateHolder> holder);
    const ComputePipelineStateHolder* findComputeState(uint64_t key) const;
    const ComputePipelineStateHolder* insertComputeState(uint64_t key,
                                                         std::unique_ptr<ComputePipelineStateHolder> holder);
    std::size_t graphicsStateCount() const;
    std::size_t computeStateCount() const;

private:
    // The selection values of one evaluation: the bytes of a binding's "$Selection" copy and, once
    // the first program has needed them, every selection variable's candidate position. Every
    // program an evaluation runs reads the positions found for the first.
    struct Selection {
        explicit Selection(std::span<const uint8_t> values) : bytes(values) {}

        std::span<const uint8_t> bytes;
        bool searched = false;
        bool matched = false;
        std::vector<uint32_t> positions; // by value slot
    };

    // Name lookups: the text's bytes (pointing into the string pool) hashed with FNV-1a 64.
    struct TextHash {
        std::size_t operator()(std::string_view text) const {
            return static_cast<std::size_t>(ari::fnv1a64(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
        }
    };
    using NameMap = std::unordered_map<std::string_view, uint32_t, TextHash>;

    const char* poolText(int32_t offset) const;
    // The byte size of the copy a binding keeps of an own buffer.
    uint32_t copySize(uint32_t buffer) const;
    // Why a binding cannot be set up, or null when it can.
    const char* bindingRefusal(uint32_t& buffer) const;
    // The annotation list of a technique or parameter handle; false for other kinds.
    bool annotationListOf(EffectHandle handle, uint32_t& list) const;
    // Copies `byteCount` bytes of an annotation of `valueType` or of a shader parameter's default
    // into `out`: 0, or INVALID_ARG for anything else.
    int32_t typedValue(EffectHandle handle, uint32_t valueType, bool fromParameter, void* out,
                       uint32_t byteCount) const;
    // The checks every shader parameter write runs; INVALID_ARG when the parameter lies outside
    // the binding's copy of its buffer.
    int32_t setShaderParameterInternal(EffectBinding& table, EffectHandle handle, uint32_t size,
                                       ShaderParameterBuffer*& buffer, const UBVariableDesc*& desc) const;
    // The bytes of the binding's "$Selection" copy; none when the effect has no such buffer.
    std::span<const uint8_t> selectionBytes(const EffectBinding& binding) const;
    int32_t loadViews(const EffectImage& image, ViewKind kind);
    void loadTechniques(const EffectImage& image);
    int32_t loadUniformBuffers(const EffectImage& image);
    int32_t addBufferVariables(const EffectImage& image, uint32_t buffer);
    int32_t addUniformBufferParameter(const EffectImage& image, uint32_t buffer);
    int32_t loadShaders(const EffectImage& image);
    // Appends a parameter and enters its name; refuses a name another parameter has.
    int32_t addVariable(const VariableDesc* desc, int32_t resIdx);
    EffectHandle makeParameterHandle(uint32_t index) const;
    // The table index a selector's list entry chooses: false for none. `program` tells whether the
    // entry is a program reference.
    bool resolve(const std::vector<int32_t>& list, std::size_t tableSize, int32_t selector, Selection& selection,
                 uint32_t& index, bool& program) const;
    // The selectors and programs over one evaluation's selection values.
    int32_t evaluateByteCode(Selection& selection, int32_t entry, uint32_t& index) const;
    int32_t evaluateArraySelection(Selection& selection, std::span<const uint8_t> words, uint32_t length,
                                   uint32_t& index) const;
    const Shader* selectShader(int32_t selector, Selection& selection) const;
    bool selectRenderState(int32_t selector, Selection& selection, ari::RenderState& state) const;
    const ari::SamplerState* selectSampler(int32_t resIdx, Selection& selection) const;
    // Finds each selection variable's value among its candidates, once per selection: false (told
    // once per effect) when a value matches none or lies outside the selection bytes.
    bool findCandidatePositions(Selection& selection) const;
    // Puts the sampler of every sampler binding of `shader` at `offset` + its slot of `samplers`,
    // and repeats the one at the lowest slot into the slots the shader does not name (a draw or
    // dispatch requires each slot below the count bound). False when a sampler resolves to none.
    bool placeSamplers(const Shader& shader, Selection& selection, std::vector<ari::SamplerState*>& samplers,
                       std::size_t offset) const;

    // What the effect asks of its host: the shared constant id of a semantic that `user` (a view
    // or buffer variable's name) takes as `use` (-1 when the host has none; INVALID_DATA, with an
    // ERROR, when the host keeps that constant in the other form).
    int32_t hostSemanticId(const char* semantic, ConstantForm use, const char* user, int32_t& id) const;
    // The declarations of a shared buffer and of an effect's own buffer. The blocks' type contents
    // take from `contentBudget`, one budget for all blocks of the file (`typeContentBudget`): past
    // it the file is refused.
    static std::size_t typeContentBudget(const EffectImage& image);
    int32_t registerSharedBuffer(const EffectImage& image, uint32_t buffer, std::size_t& contentBudget);
    int32_t declareBuffer(const EffectImage& image, uint32_t buffer, std::size_t& contentBudget);

    // Evaluation steps shared by graphics and compute.
    uint64_t selectionKey(EffectBinding* binding) const;
    // Writes the values of shared constants into the binding's copies: the "$Selection" ones, or
    // the others of the buffers in `ubResMask` (bit = buffer index mod 32).
    void feedSelectionSemantics(EffectBinding& binding, Context& context) const;
    void feedSemantics(EffectBinding& binding, Context& context, uint32_t ubResMask) const;
    // The value of a shared constant, refreshed first unless `noUpdate`.
    // The host's constant of an id this effect was handed at load, which carries the host's table:
    // a render side of another host reads nothing through it. None for an id past what the load saw.
    const SharedConstant& hostConstant(int32_t handlerId) const;
    SharedConstantStorage::Context::Constant sharedConstant(Context& context, int32_t handlerId, bool noUpdate) const;
    // The view a view constant holds, refreshed first unless `noUpdate`; null when it holds none.
    ari::ShaderResourceView* sharedShaderResourceView(Context& context, int32_t handlerId, bool noUpdate) const;
    ari::UnorderedAccessView* sharedUnorderedAccessView(Context& context, int32_t handlerId, bool noUpdate) const;
    // Points the binding's shared buffers at the context's copies; false when one has no buffer.
    bool bindSharedUniformBuffers(EffectBinding& binding, Context& context) const;
    // Logs (once per effect) that a pass resolves to no `what` and answers null: no pipeline state.
    std::nullptr_t skipped(const Technique& technique, const Pass& pass, const char* what) const;
    // The same for an evaluation key whose pass cannot be drawn (or dispatched): the key is kept, so
    // that the next evaluation with it answers null without resolving the pass again.
    std::nullptr_t skippedGraphics(uint64_t key, const Technique& technique, const Pass& pass, const char* what);
    std::nullptr_t skippedCompute(uint64_t key, const Technique& technique, const Pass& pass, const char* what);
    // Sets the holder's UAVs into a pipeline-state binding: false when one of them has no view.
    template <class Holder, class Out>
    bool setUAVs(const Holder& holder, EffectBinding& binding, Context& context, Out& out) const;
    // Sets the holder's uniform buffers, each with its declaration's buffer now, into a
    // pipeline-state binding: false when a declaration has none (the device went meanwhile).
    template <class Holder, class Out>
    bool setUniformBuffers(const Holder& holder, EffectBinding& binding, Context& context, Out& out) const;
    // Whether a binding is this effect's and its set-up finished whole; one whose set-up stopped
    // (an own buffer of no bytes, a GPU buffer missing) has tables without every tie, and
    // evaluating with it would bind what is not there.
    bool isSetUp(const EffectBinding& binding) const;
    // Logs (once per effect) that a pass is drawn with a binding that is not set up; answers null.
    std::nullptr_t notSetUp(const Technique& technique, const Pass& pass) const;
    // Logs (once per effect) that a pass's UAV has no view and answers null: the draw is skipped.
    std::nullptr_t unboundView(const Technique& technique, const Pass& pass) const;
    // Logs once that a pass samples the depth target its draw writes; returns the null binding
    // that skips the draw.
    std::nullptr_t sampledWrittenDepth(const Technique& technique, const Pass& pass) const;
    // Cache lookups that also tell whether the key is one whose pass cannot be drawn (dispatched).
    const GraphicsPipelineStateHolder* findGraphicsState(uint64_t key, bool& skipped) const;
    const ComputePipelineStateHolder* findComputeState(uint64_t key, bool& skipped) const;

    RenderContextInterface* interface_ = nullptr;
    Interface* host_ = nullptr;
    // What the tables hold: nothing, what a read left when it stopped at a refusal (not bound), or
    // what a read finished whole (the only tables a binding is set up over). `init` reads into
    // empty tables only.
    enum class Tables : uint8_t { Empty, Refused, Read };
    Tables tables_ = Tables::Empty;
    // The host's constants as the load found them, by id: the evaluation reads a constant through
    // its entry here, never by a bare id.
    std::vector<SharedConstant> hostConstants_;
    std::vector<uint8_t> stringPool_;
    TypeTable typeTable_;
    AnnotationTable annotationTable_;
    std::vector<uint8_t> selectionTables_;
    std::vector<uint8_t> byteCode_;
    std::vector<ari::RenderState> renderStates_;
    std::vector<SamplerStatePtr> samplerStates_;
    std::vector<int32_t> samplersInfo_;
    std::vector<int32_t> ubuffersInfo_;
    std::vector<int32_t> renderStatesInfo_;
    std::vector<int32_t> srvsInfo_;
    std::vector<int32_t> uavsInfo_;
    std::vector<int32_t> shadersInfo_;
    std::vector<UniformBufferDesc> ubDescs_;
    std::vector<SemanticBinding> semanticBindings_;
    std::vector<SemanticBinding> selectionSemanticBindings_;
    std::unordered_map<uint32_t, ViewSemantic> srvSemantics_;
    std::unordered_map<uint32_t, ViewSemantic> uavSemantics_;
    std::vector<Shader> shaders_;
    std::vector<Technique> techniques_;
    NameMap varByName_;
    NameMap varBySemantic_;
    std::vector<Variable> variables_;
    std::deque<VariableDesc> resourceDescs_;
    std::deque<UBVariableDesc> ubVariableDescs_;
    int32_t selectionBufIdx_ = -1;
    int32_t srvCount_ = 0;
    int32_t uavCount_ = 0;
    std::vector<SelectionVariable> selectionVariables_;
    std::vector<SharedUniformBuffer> sharedUniformBuffers_;
    // The effect's shares in the declarations of its blocks: the last effect of a block to be
    // emptied or destroyed retires it (its buffer released, its members no longer refreshed).
    std::vector<DeclarationSharePtr> declarationShares_;
    // A selection value outside its candidates and a pass that cannot be drawn are logged once per
    // effect, not at every draw.
    mutable std::atomic<bool> unmatchedSelectionLogged_{false};
    mutable std::atomic<bool> unresolvedPassLogged_{false};
    mutable std::atomic<bool> unboundViewLogged_{false};
    mutable std::atomic<bool> sampledWrittenDepthLogged_{false};
    mutable std::atomic<bool> notSetUpLogged_{false};
    // Whether a set-up was told that an own uniform buffer's GPU buffer is missing, since the last
    // set-up that finished whole.
    std::atomic<bool> missingBufferLogged_{false};
    mutable std::atomic<uint64_t> candidateSearches_{0};
    // Declared last: the holders point at the shaders and sampler states above, so they go first.
    // A key whose pass cannot be drawn (or dispatched) is kept under the cache's lock with no holder.
    std::unordered_map<uint64_t, std::unique_ptr<GraphicsPipelineStateHolder>> graphicsStates_;
    std::unordered_set<uint64_t> skippedGraphicsKeys_;
    mutable std::shared_mutex graphicsStatesLock_;
    std::unordered_map<uint64_t, std::unique_ptr<ComputePipelineStateHolder>> computeStates_;
    std::unordered_set<uint64_t> skippedComputeKeys_;
    mutable std::shared_mutex computeStatesLock_;
};

// Makes an effect from an image: INVALID_ARG for a null image or a size of 0, OUT_OF_MEMORY when
// the effect cannot be allocated, else the status of its `init`. On a negative status `out` is
// left as it was; otherwise it takes the new effect.
int32_t CreateEffect(RenderContextInterface* renderContext, Interface* host, const void* image, std::size_t byteCount,
                     const char* name, std::unique_ptr<Effect>& out);

} // namespace Xjfx
