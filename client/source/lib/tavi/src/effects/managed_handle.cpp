// Effect handles: techniques and parameters of a managed effect, found again by name after each
// reload, with their annotations and defaults.
#include "tavi/effects/managed_handle.hpp"

#include <string>
#include <utility>

#include "cstdrq/rq_assert.hpp"
#include "tavi/effects/managed_effect.hpp"
#include "xjfx/effect.hpp"
#include "resmgr/zqresource.hpp"
#include "tavi_log.hpp"
#include "xjfx/status.hpp"

namespace Tavi {

namespace {

// The runtime's typed reader of each annotation value type.
template <typename T>
int32_t readAnnotation(const Xjfx::Effect& effect, Xjfx::EffectHandle annotation, T& value) {
    if constexpr (std::is_same_v<T, bool>) {
        uint32_t word = 0;
        const int32_t result = effect.getBool(annotation, word);
        value = word != 0;
        return result;
    } else if constexpr (std::is_same_v<T, int>) {
        return effect.getInt(annotation, value);
    } else if constexpr (std::is_same_v<T, unsigned int>) {
        return effect.getUInt(annotation, value);
    } else if constexpr (std::is_same_v<T, float>) {
        return effect.getFloat(annotation, value);
    } else if constexpr (std::is_same_v<T, const char*>) {
        return effect.getString(annotation, value);
    } else if constexpr (std::is_same_v<T, std::array<float, 4>>) {
        return effect.getVector(annotation, value);
    } else {
        static_assert(std::is_same_v<T, std::array<float, 16>>, "no annotation reader for this type");
        return effect.getMatrix(annotation, value);
    }
}

} // namespace

EffectLink::EffectLink(ManagedEffect& effect) : effect_(&effect), counted_(true) { count(effect); }

EffectLink::EffectLink(ManagedEffect& effect, const EffectsOwnHandle& /*own*/) : effect_(&effect), counted_(false) {}

EffectLink::EffectLink(const EffectLink& other) : effect_(other.effect_), counted_(true) { count(*effect_); }

EffectLink& EffectLink::operator=(const EffectLink& other) {
    // A member of its effect ends with the effect, and readers on any thread read it: it keeps
    // what it was made with.
    RQ_ASSERT_TEXT(counted_, "a handle the effect owns is not assigned to");
    count(*other.effect_);
    uncount(*std::exchange(effect_, other.effect_));
    return *this;
}

EffectLink::~EffectLink() {
    if (counted_)
        uncount(*effect_);
}

void EffectLink::count(const ManagedEffect& effect) {
    // An effect is always held by a SmartPointer while handles outside it are made: a count of 0
    // is one on its way out.
    const bool counted = effect.incRefIfNotZero();
    RQ_ASSERT_TEXT(counted, "a handle is linked only to an effect that is held");
}

void EffectLink::uncount(const ManagedEffect& effect) { effect.decRef(); }

template <typename Read>
auto EffectHandle::withEffectRead(Read&& read) const {
    const EffectHold hold = effect_->lookLock();
    const Xjfx::Effect& effect = effect_->getInternalEffect();
    return read(effect, effect.isOwnHandle(handle_) ? handle_ : INVALID_HANDLE);
}

bool EffectHandle::inWalk(const EffectHold& walk) const { return walk.walks(*effect_.get()); }

EffectHandle::EffectHandle(const EffectHandle& other) : effect_(other.effect_), name_(other.name_) {
    handle_ = other.withEffectRead([&other](const Xjfx::Effect&, Xjfx::EffectHandle) { return other.handle_; });
}

EffectHandle& EffectHandle::operator=(const EffectHandle& other) {
    effect_ = other.effect_;
    name_ = other.name_;
    handle_ = other.withEffectRead([&other](const Xjfx::Effect&, Xjfx::EffectHandle) { return other.handle_; });
    return *this;
}

Xjfx::EffectHandle EffectHandle::getHandle() const {
    return withEffectRead([](const Xjfx::Effect&, Xjfx::EffectHandle own) { return own; });
}

template <typename T>
std::optional<T> EffectHandle::getAnnotation(const char* name) const {
    if (name == nullptr)
        return std::nullopt;
    return withEffectRead([name](const Xjfx::Effect& effect, Xjfx::EffectHandle own) -> std::optional<T> {
        if (own.isNull())
            return std::nullopt;
        const Xjfx::EffectHandle annotation = effect.getAnnotationByName(own, name);
        T value{};
        if (annotation.isNull() || readAnnotation(effect, annotation, value) < 0)
            return std::nullopt;
        return value;
    });
}

template std::optional<bool> EffectHandle::getAnnotation<bool>(const char*) const;
template std::optional<int> EffectHandle::getAnnotation<int>(const char*) const;
template std::optional<unsigned int> EffectHandle::getAnnotation<unsigned int>(const char*) const;
template std::optional<float> EffectHandle::getAnnotation<float>(const char*) const;
template std::optional<const char*> EffectHandle::getAnnotation<const char*>(const char*) const;
template std::optional<std::array<float, 4>> EffectHandle::getAnnotation<std::array<float, 4>>(const char*) const;
template std::optional<std::array<float, 16>> EffectHandle::getAnnotation<std::array<float, 16>>(const char*) const;

bool EffectHandle::hasAnnotation(const char* name) const {
    if (name == nullptr)
        return false;
    return withEffectRead([name](const Xjfx::Effect& effect, Xjfx::EffectHandle own) {
        return !own.isNull() && !effect.getAnnotationByName(own, name).isNull();
    });
}

EffectTechnique::EffectTechnique(ManagedEffect& effect, Xjfx::EffectHandle handle) : EffectHandle(effect, handle) {
    describe();
}

EffectTechnique::EffectTechnique(ManagedEffect& effect, Xjfx::EffectHandle handle, const EffectsOwnHandle& own)
    : EffectHandle(effect, handle, own) {
    describe();
}

void EffectTechnique::describe() {
    name_ = withEffectRead([this](const Xjfx::Effect& effect, Xjfx::EffectHandle) {
        Xjfx::EffectTechniqueDesc desc;
        if (effect.getTechniqueDesc(handle_, &desc) != Xjfx::status::OK) {
            RQ_ASSERT(!"invalid technique handle");
        }
        return std::string(desc.name);
    });
}

void EffectTechnique::onReload(const EffectHold& walk) {
    RQ_ASSERT(inWalk(walk));
    withEffectRead(
        [this](const Xjfx::Effect& effect, Xjfx::EffectHandle) { handle_ = effect.getTechniqueByName(name_.c_str()); });
}

EffectParameter::EffectParameter(ManagedEffect& effect) : EffectHandle(effect, INVALID_HANDLE) {
    pointDescriptionAtOwnStrings();
}

EffectParameter::EffectParameter(ManagedEffect& effect, Xjfx::EffectHandle handle) : EffectHandle(effect, handle) {
    describe(handle);
}

EffectParameter::EffectParameter(ManagedEffect& effect, Xjfx::EffectHandle handle, const EffectsOwnHandle& own)
    : EffectHandle(effect, handle, own) {
    describe(handle);
}

void EffectParameter::describe(Xjfx::EffectHandle handle) {
    withEffectRead([this, handle](const Xjfx::Effect& effect, Xjfx::EffectHandle) {
        RQ_ASSERT_TEXT(effect.getParameterDesc(handle, &desc_) == Xjfx::status::OK,
                       "getInternalEffect().getParameterDesc( handle, &desc_ ) == ari::OpStatus::OK && \"invalid "
                       "parameter handle\"");
        name_ = desc_.name_ != nullptr ? desc_.name_ : "";
        semantic_ = desc_.semantic_ != nullptr ? desc_.semantic_ : "";
        pointDescriptionAtOwnStrings();
        updateBindingHandle();
        rememberShape();
    });
}

EffectParameter::EffectParameter(const EffectParameter& other)
    : EffectHandle(other), semantic_(other.semantic_), shapeDesc_(other.shapeDesc_),
      shapeHandleType_(other.shapeHandleType_), shapeParamSize_(other.shapeParamSize_) {
    copyLoaded(other);
}

EffectParameter& EffectParameter::operator=(const EffectParameter& other) {
    EffectHandle::operator=(other);
    semantic_ = other.semantic_;
    shapeDesc_ = other.shapeDesc_;
    shapeHandleType_ = other.shapeHandleType_;
    shapeParamSize_ = other.shapeParamSize_;
    copyLoaded(other);
    return *this;
}

void EffectParameter::copyLoaded(const EffectParameter& other) {
    // The handle, binding handle and description of one load of `other`.
    other.withEffectRead([this, &other](const Xjfx::Effect&, Xjfx::EffectHandle) {
        handle_ = other.handle_;
        internalBindingHandle_ = other.internalBindingHandle_;
        desc_ = other.desc_;
    });
    pointDescriptionAtOwnStrings();
}

Xjfx::EffectHandle EffectParameter::getBindingHandle() const {
    return withEffectRead([this](const Xjfx::Effect&, Xjfx::EffectHandle own) {
        return own.isNull() ? INVALID_HANDLE : internalBindingHandle_;
    });
}

Xjfx::EffectParameterDesc EffectParameter::getDesc() const {
    return withEffectRead([this](const Xjfx::Effect&, Xjfx::EffectHandle) { return desc_; });
}

void EffectParameter::pointDescriptionAtOwnStrings() {
    desc_.name_ = name_.c_str();
    desc_.semantic_ = semantic_.c_str();
}

void EffectParameter::updateBindingHandle() {
    // Struct members carry no bind index of their own: they are written through their struct.
    const bool bound = Xjfx::isEffectParameterType(handle_.getType()) &&
                       handle_.getResourceBindIndex() != Xjfx::EffectHandle::UNUSED_BIND_INDEX;
    internalBindingHandle_ = bound ? handle_ : INVALID_HANDLE;
}

namespace {

const char* writeName(ParameterWrite write) {
    switch (write) {
    case ParameterWrite::FourBytes:
        return "a 4-byte value";
    case ParameterWrite::UpToSixteenBytes:
        return "a value of up to 16 bytes";
    case ParameterWrite::Bytes:
        break;
    case ParameterWrite::ShaderResourceView:
        return "a shader resource view";
    case ParameterWrite::UnorderedAccessView:
        return "an unordered access view";
    }
    return "";
}

// Whether a loaded parameter's handle takes a write: the handle kind the runtime's setter takes,
// and for values the size and array layout its checks hold (an array with padding between its
// elements is written only as a run of bytes, element by element).
bool takes(Xjfx::EffectHandle handle, const Xjfx::EffectParameterDesc& desc, ParameterWrite write, uint32_t bytes) {
    switch (write) {
    case ParameterWrite::ShaderResourceView:
        return handle.getType() == Xjfx::HandleType::SRVParameter;
    case ParameterWrite::UnorderedAccessView:
        return handle.getType() == Xjfx::HandleType::UAVParameter;
    default:
        break;
    }
    if (handle.getType() != Xjfx::HandleType::ShaderParameter)
        return false;
    const uint32_t size = handle.getShaderParamSize();
    // The slot of a padded array is larger than its packed bytes.
    const bool packed = desc.elements_ <= 1 || size == desc.bytes_;
    switch (write) {
    case ParameterWrite::FourBytes:
        return size == 4 && packed;
    case ParameterWrite::UpToSixteenBytes:
        return (size == 4 || size == 8 || size == 12 || size == 16) && packed;
    default:
        return bytes <= size;
    }
}

} // namespace

std::optional<WritableParameter> EffectParameter::writableAs(ParameterWrite write, uint32_t bytes) const {
    // The binding handle of one load, and whether it takes the write.
    struct Answer {
        Xjfx::EffectHandle binding;
        bool takes;
    };
    const Answer answer = withEffectRead([&](const Xjfx::Effect&, Xjfx::EffectHandle own) {
        if (own.isNull() || internalBindingHandle_.isNull())
            return Answer{INVALID_HANDLE, false};
        return Answer{internalBindingHandle_, takes(internalBindingHandle_, desc_, write, bytes)};
    });
    if (answer.binding.isNull())
        return std::nullopt;
    if (answer.takes)
        return WritableParameter(answer.binding);
    if (!mismatchLogged_.exchange(true)) {
        const std::string what =
            write == ParameterWrite::Bytes ? std::to_string(bytes) + " bytes" : std::string(writeName(write));
        TAVI_LOG(ERROR, "ManagedEffect: parameter '%s' of '%s' does not take %s; it is left unset\n", name_.c_str(),
                 resmgr::getResourcePath(getEffect()->resourceId()).c_str(), what.c_str());
    }
    return std::nullopt;
}

bool EffectParameter::getDefaultValue(void* pData, uint32_t bytes) const {
    RQ_ASSERT(pData && bytes);
    return withEffectRead([pData, bytes](const Xjfx::Effect& effect, Xjfx::EffectHandle own) {
        return !own.isNull() && effect.getValue(own, pData, bytes) == Xjfx::status::OK;
    });
}

EffectParameter EffectParameter::getStructMember(uint32_t memberIndex) const {
    return withEffectRead([this, memberIndex](const Xjfx::Effect& effect, Xjfx::EffectHandle own) {
        RQ_ASSERT_TEXT(desc_.class_ == static_cast<uint32_t>(Xjfx::EffectParameterClass::STRUCT),
                       "desc_.class_ == Xjfx::EffectParameterClass::STRUCT");
        RQ_ASSERT(memberIndex < desc_.structMembers_);
        // The description's member count and class come from the file; a member the runtime has no
        // handle for (a member of a member, or one past the struct's own members) is an invalid
        // parameter, not a fatal end. A parent whose name the loaded effect lacks has no members (a
        // null parent would name the effect's top-level parameters). The member is made inside the
        // same hold, of the effect as it is loaded now.
        const Xjfx::EffectHandle member = own.isNull() ? INVALID_HANDLE : effect.getParameter(own, memberIndex);
        if (member.isNull())
            return EffectParameter(*getEffect());
        return EffectParameter(*getEffect(), member);
    });
}

bool EffectParameter::hasShapeOf(Xjfx::EffectHandle handle, const Xjfx::EffectParameterDesc& desc) const {
    if (desc.class_ != shapeDesc_.class_ || desc.type_ != shapeDesc_.type_ || desc.rows_ != shapeDesc_.rows_ ||
        desc.columns_ != shapeDesc_.columns_ || desc.elements_ != shapeDesc_.elements_ ||
        desc.structMembers_ != shapeDesc_.structMembers_ || desc.bytes_ != shapeDesc_.bytes_ ||
        handle.getType() != shapeHandleType_)
        return false;
    return handle.getType() != Xjfx::HandleType::ShaderParameter || handle.getShaderParamSize() == shapeParamSize_;
}

void EffectParameter::rememberShape() {
    shapeDesc_ = desc_;
    shapeHandleType_ = handle_.getType();
    shapeParamSize_ = handle_.getType() == Xjfx::HandleType::ShaderParameter ? handle_.getShaderParamSize() : 0;
}

void EffectParameter::onReload(const EffectHold& walk) {
    RQ_ASSERT(inWalk(walk));
    withEffectRead([this](const Xjfx::Effect& effect, Xjfx::EffectHandle) {
        const Xjfx::EffectHandle found = effect.getParameterByName(name_);
        Xjfx::EffectParameterDesc desc;
        if (!found.isNull() && effect.getParameterDesc(found, &desc) != Xjfx::status::OK) {
            RQ_ASSERT(!"invalid parameter handle");
        }
        // Users hold this object across reloads and write it as the kind it was first loaded as: a
        // name that now stands for another class, type or size is no longer this parameter.
        if (!found.isNull() && !hasShapeOf(found, desc)) {
            TAVI_LOG(WARNING,
                     "ManagedEffect: parameter '%s' of '%s' changed its class, type or size; it is left unset while "
                     "the file has it so\n",
                     name_.c_str(), resmgr::getResourcePath(getEffect()->resourceId()).c_str());
            handle_ = INVALID_HANDLE;
        } else {
            handle_ = found;
        }
        updateBindingHandle();
        if (!internalBindingHandle_.isNull()) {
            desc_ = desc;
            pointDescriptionAtOwnStrings();
        }
    });
    mismatchLogged_ = false;
}

} // namespace Tavi
