// Shared constants (semantics): values that many effects read under one fixed name, registered
// once by the host. `Xjfx::SharedConstantStorage` keeps the registry (name to handler id and
// update type) and, for every shared uniform block, which of its members each constant feeds.
// `SharedConstantStorage::Context` keeps one render context's value of every constant and its own
// CPU copies of the shared blocks, refreshed one update type at a time; a constant is written and
// read there only in the form the table declares for it. `Xjfx::SemanticHandler` is the host's
// producer of one constant's value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cstdrq/dynamic_byte_array.hpp"
#include "cstdrq/non_copyable.hpp"
#include "xjfx/uniform_buffer_binding.hpp"
#include "xjfx/uniform_buffer_storage.hpp"

namespace ari {
class ShaderResourceView;
class UnorderedAccessView;
} // namespace ari

namespace Xjfx {

// What the host keeps in a shared constant: bytes of a fixed size that buffer members read (a
// value), or the pointer of a shader-resource view or of an unordered-access view that view slots
// of that kind bind. Every constant is declared in one of these forms; there is no form that passes
// as another.
enum class ConstantKind : uint32_t {
    Value = 0,
    ShaderResourceView = 1,
    UnorderedAccessView = 2,
};

class ConstantForm {
public:
    static constexpr ConstantForm value(uint32_t bytes) { return {ConstantKind::Value, bytes}; }
    static constexpr ConstantForm shaderResourceView() { return {ConstantKind::ShaderResourceView, 0}; }
    static constexpr ConstantForm unorderedAccessView() { return {ConstantKind::UnorderedAccessView, 0}; }

    constexpr ConstantKind kind() const { return kind_; }
    // The byte size of a value; 0 for a view.
    constexpr uint32_t size() const { return size_; }
    constexpr bool operator==(const ConstantForm&) const = default;
    // "a value of 16 bytes", "a shader-resource view", "an unordered-access view".
    std::string describe() const;

private:
    constexpr ConstantForm(ConstantKind kind, uint32_t size) : kind_(kind), size_(size) {}

    ConstantKind kind_;
    uint32_t size_;
};

// One entry of the host's declaration table of shared constants: every entry names its form (the
// form has no default). `END_OF_CONSTANTS`, whose name is null, ends the table.
struct SharedConstantDecl {
    uint32_t typeId;
    const char* name;
    ConstantForm form;
};
inline constexpr SharedConstantDecl END_OF_CONSTANTS{0, nullptr, ConstantForm::value(0)};

// The current bytes of one shared constant in one context: 64 bytes inline, more on the heap.
using SharedConstantValue = ZQ::DynamicByteArray<64>;

// The host's producer of one shared constant. A handler produces bytes, so its form is a value, of
// the size it declares when it is made; a host installs it only for a constant of that form.
class SemanticHandler {
public:
    explicit SemanticHandler(uint32_t valueBytes) : form_(ConstantForm::value(valueBytes)) {}
    virtual ~SemanticHandler() = default;
    // What the handler produces: a value of the size it was made with.
    ConstantForm form() const { return form_; }
    // Writes the constant's current bytes into its value; false when it has none to give.
    virtual bool update(SharedConstantValue& value) = 0;
    // Deletes the handler.
    virtual void destroy() { delete this; }

private:
    ConstantForm form_;
};

// One constant of one host's table, as writes name it: its id, its form and the number of the table
// that holds it (each table of the process has its own, never given again). Only the table makes
// one, from a registered constant; the default names none. A render side takes a write only
// through one of its own table: an id of another host's table never names one of its constants,
// whatever the two forms are.
class SharedConstant {
public:
    SharedConstant() = default;
    // -1 for none.
    int32_t id() const { return id_; }
    ConstantForm form() const { return form_; }
    // The number of the table that made it; 0 for none.
    uint64_t table() const { return table_; }
    bool isNone() const { return id_ < 0; }
    bool operator==(const SharedConstant&) const = default;

private:
    friend class SharedConstantStorage;
    SharedConstant(uint64_t table, int32_t id, ConstantForm form) : table_(table), id_(id), form_(form) {}

    uint64_t table_ = 0;
    int32_t id_ = -1;
    ConstantForm form_ = ConstantForm::value(0);
};

class SharedConstantStorage : ZQ::NonCopyable {
public:
    struct SemanticDesc {
        int32_t typeId = 0;
        int32_t handlerId = 0;
        ConstantForm form;
    };

    // A member of a shared block fed by a constant.
    struct UBItem {
        // The declaration whose member the item is.
        Declaration declaration;
        uint32_t offset = 0;
        // The member's space in the block; a longer value is cut to it when copied.
        uint32_t dataUsedBytes = 0;
        int32_t handlerId = 0;
    };

    class Context;

    // Registers every constant of the table in order (see `declEffectSemantic`).
    SharedConstantStorage(UniformBufferStorage& uniformBufferStorage, const SharedConstantDecl* declarations);
    ~SharedConstantStorage();

    // Registers a constant with its update type and the next handler id; false, changing nothing,
    // when the name is registered already (the first registration keeps its type and id). The
    // table is closed once the first render side (`Context`) exists, whose values are sized by it:
    // a later registration is refused with an ERROR.
    bool declEffectSemantic(uint32_t typeId, const char* name, ConstantForm form);
    // The handler id of a registered name; -1 for an unknown or null name.
    int32_t getSemanticHandleId(std::string_view name) const;
    int32_t getSemanticHandleId(const char* name) const;
    // The handler id of a registered name used as `use` (a buffer member reads a value of its own
    // size, a view slot binds a view of its kind): -1 for an unknown or null name, -2 for a
    // constant the host declares in any other form, whose bytes must never be taken as `use`.
    static constexpr int32_t OTHER_FORM = -2;
    int32_t getSemanticHandleId(const char* name, ConstantForm use) const;
    // The constant a registered name names, which writes take; none for an unknown or null name.
    SharedConstant constantNamed(std::string_view name) const;
    // Every registered constant, in id order.
    std::vector<SharedConstant> constants() const;
    // The description of a handler id, which must be one that was handed out.
    const SemanticDesc& getSemanticDesc(int32_t handlerId) const;
    // The number of registered constants.
    std::size_t getSemanticCount() const;

    // Declares a shared block with the uniform buffer storage and hands the caller its share in the
    // declaration; the declarer that makes the declaration records, per update type, the members
    // that registered constants feed. Members without a semantic, or whose semantic is not
    // registered as a value of the member's size, are fed by nothing. When the last share goes,
    // the declaration is dropped and its members are no longer refreshed; a block declared again
    // after that is a new declaration that records its members anew.
    Declaration registerSharedUB(const char* name, const char* stringPool,
                                 const std::vector<UniformDescription>& uniforms, const unsigned char* defaultData,
                                 uint32_t blockSize, DeclarationSharePtr& share);

    // The byte size of a declaration's uniform buffer; 0 once it is dropped.
    uint32_t getUniformBufferSize(const Declaration& declaration) const;
    // The number of shared-block members fed by constants of an update type.
    std::size_t getUBItemCount(int32_t perType) const;

private:
    // Whether constants may still be registered: until the first render side sizes its values.
    enum class Registration : uint8_t { Open, Closed };
    // Closes the table and answers the forms of its constants by handler id, in one step under the
    // lock.
    std::vector<ConstantForm> closeRegistration();
    // The lookup, with the lock held by the caller.
    int32_t findHandleId(std::string_view name) const;
    int32_t findHandleId(const char* name, ConstantForm use) const;
    // Drops the items of retired blocks, when a block was retired since the last look.
    void dropRetiredItems();
    // Records the items of a new declaration's members, dropping any left of an earlier declaration
    // of its index. A member fed by a constant that does not lie inside the block is refused with an
    // ERROR and fed by nothing.
    void recordItems(const Declaration& declaration, const char* stringPool,
                     const std::vector<UniformDescription>& uniforms, uint32_t blockSize);

    struct NameHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view name) const;
    };

    UniformBufferStorage* uniformBufferStorage_;
    // This table's number, which its constants carry.
    const uint64_t number_;
    std::unordered_map<std::string, SemanticDesc, NameHash, std::equal_to<>> semantics_;
    std::vector<const SemanticDesc*> descsByHandlerId_;
    std::vector<std::vector<UBItem>> ubItems_;
    // The uniform buffer storage's retirement count when the items were last pruned.
    std::atomic<uint64_t> prunedAt_{0};
    // Guards the table, its registration state and the items: loads look constants up beside a
    // registration.
    mutable std::shared_mutex lock_;
    Registration registration_ = Registration::Open;
};

// One render context's values of all shared constants and its CPU copies of the shared blocks.
// It takes no lock of its own: only its render context uses it.
class SharedConstantStorage::Context : ZQ::NonCopyable {
public:
    // One empty value per registered constant.
    explicit Context(SharedConstantStorage& storage);
    ~Context();

    // The writes of constants, each naming a constant of the context's own table. Each takes the
    // one form the table declares for the constant: a value of exactly its size, or a view of its
    // kind. A write in any other form is refused with an ERROR (once per constant and context),
    // answers false and leaves the constant empty, so that no reader takes bytes or a pointer of
    // another form. A constant of another table, or none, is refused with an ERROR (once per
    // context) and changes nothing. A null view empties a view constant.
    bool writeValue(const SharedConstant& constant, const void* bytes, std::size_t size);
    bool writeView(const SharedConstant& constant, ari::ShaderResourceView* view);
    bool writeView(const SharedConstant& constant, ari::UnorderedAccessView* view);
    // The handler, when its form is the constant's, produces the constant's bytes, which are then
    // written as by `writeValue`; a handler that gives none leaves the constant as it was. Answers
    // whether it wrote.
    bool update(const SharedConstant& constant, SemanticHandler& handler);
    // Empties a constant of the table, whatever its form; false for one of another table, or none.
    bool clear(const SharedConstant& constant);

    // The reads, in the form the evaluation looked the constant up in, each naming a constant of
    // the context's own table. A value's bytes and count: (null, 0) while it is empty or when the
    // constant is not a value. A constant of another table, or none, answers empty, with an ERROR
    // once per context.
    struct Constant {
        const void* data = nullptr;
        uint32_t size = 0;
    };
    Constant getSharedConstant(const SharedConstant& constant) const;
    // A view constant's view: null while it is empty or when the constant is not a view of that kind.
    ari::ShaderResourceView* getShaderResourceView(const SharedConstant& constant) const;
    ari::UnorderedAccessView* getUnorderedAccessView(const SharedConstant& constant) const;

    // The context's binding of a shared block's declaration, made on first use with a new CPU copy
    // that holds the block's default bytes; null while the declaration has no buffer to bind (the
    // device unusable), or once it is dropped. The answer is a counted reference to the binding and
    // its copy: a refresh that releases the context's copy (the declaration dropped, the device's
    // objects deleted) leaves what a holder has readable, bound to nothing.
    std::shared_ptr<UniformBufferBinding> getSharedUniformBufferBinding(const Declaration& declaration);

    // Copies the values of every constant of the update type into the members they feed. A type
    // that no shared member is fed by has nothing to refresh.
    void updateSharedUniformBuffers(int32_t perType);

    // Device hooks: bindings are rebuilt on demand, so creation does nothing; deletion drops every
    // binding and CPU copy (the values stay).
    // The number of shared blocks this context keeps a binding and CPU copy of.
    std::size_t getSharedCopyCount() const;
    void createManagedObjects() {}
    void deleteManagedObjects();

    SharedConstantStorage& getStorage() const { return storage_; }

private:
    // The context's CPU copy of one shared block's declaration and its binding: a copy kept at an
    // index under another declaration belongs to a dropped one.
    struct SharedCopy {
        SharedCopy(uint32_t size, const Declaration& madeFor);
        Declaration declaration;
        std::unique_ptr<unsigned char[]> bytes;
        ShaderParameterBuffer copy;
        UniformBufferBinding binding;
    };
    // Releases the copies of dropped declarations, when one was dropped since the last look.
    void releaseDroppedCopies();

    // One constant's current content, held in the member of its declared form only.
    struct Slot {
        ConstantForm form = ConstantForm::value(0);
        SharedConstantValue value;
        ari::ShaderResourceView* shaderResourceView = nullptr;
        ari::UnorderedAccessView* unorderedAccessView = nullptr;
        bool refusalLogged = false;
    };
    // The slot a read names, or null after refusing a constant of another table (or none).
    const Slot* readable(const SharedConstant& constant) const;
    // A slot's value, empty unless the slot is a value.
    static Constant valueOf(const Slot& slot);
    // The slot of a constant of the context's own table, or null after refusing a constant of
    // another table (or none).
    Slot* ownSlot(const SharedConstant& constant, const char* what);
    // The slot a write names when it is written in `use` (a view's form, or a value of the size
    // written), or null after refusing it; a refused slot of the table is emptied.
    Slot* writable(const SharedConstant& constant, ConstantForm use);
    static void empty(Slot& slot);

    // By handler id; never resized (a value's bytes may lie inside its slot).
    std::vector<Slot> constants_;
    // The bytes a handler produces, before they are written.
    SharedConstantValue produced_;
    // Whether a write of a constant of another table was told (once per context).
    bool foreignLogged_ = false;
    // Whether a read of a constant of another table was told (once per context).
    mutable bool foreignReadLogged_ = false;
    // By declaration index.
    std::vector<std::shared_ptr<SharedCopy>> sharedCopies_;
    // The storage's drop count when the copies were last looked at.
    uint64_t releasedAt_ = 0;
    SharedConstantStorage& storage_;
};

} // namespace Xjfx
