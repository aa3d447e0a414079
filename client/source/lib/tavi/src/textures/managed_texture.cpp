#include "tavi/textures/managed_texture.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <utility>

#include "ari/command_transfers.hpp"
#include "cstdrq/rq_assert.hpp"
#include "resmgr/auto_config.hpp"
#include "tavi/init.hpp"
#include "tavi/streaming/texture_streaming_manager.hpp"
#include "tavi/textures/texture_manager.hpp"
#include "texture_conversion/texture_detail_level.hpp"
#include "xj/logger.hpp"

namespace Tavi {
namespace {

constexpr int kLoadPriority = TaskManager::DEFAULT_PRIORITY;

template <typename... Args>
void logTavi(ZQ::LogLevel level, fmt::string_view format, const Args&... args) {
    ZQ::LogSourceLoc site;
    site.category = "Tavi";
    ZQ::logMessage(getAppLogger(), site, level, format, args...);
}

// The options the texture's file is read with at the skip: its detail level's. Every reading of
// the file (a whole load, the chain it gives, the top levels of a raise) goes through these.
TextureLoader::InputOptions readingOptions(const ManagedTexture& texture, uint32_t mipSkip,
                                           uint32_t allowedStreamingMipSkip) {
    const TextureDetailLevel& details = *texture.details();
    TextureLoader::InputOptions input;
    input.mipCount_ = static_cast<uint32_t>(std::max(0, details.mipCount()));
    input.mipSkip_ = mipSkip;
    input.streamingMipSkip_ = allowedStreamingMipSkip;
    input.lodMode_ = details.lodMode();
    input.pool_ = texture.pool();
    input.format_ = details.format();
    return input;
}

// Loads the texture's file whole at the skip with its detail level's options.
void loadWhole(const ManagedTexture& texture, uint32_t mipSkip, uint32_t allowedStreamingMipSkip,
               TextureLoader::LoaderOutput& output) {
    TextureLoader::loadTextureFromFile(texture.resourceID(), readingOptions(texture, mipSkip, allowedStreamingMipSkip),
                                       output);
}

} // namespace

const char* inPlaceUpdateRefused(const ari::Texture& held) {
    const ari::SurfaceDesc& top = held.getBaseLevelDesc();
    if (held.getTextureType() != ari::ResourceType::TEXTURE || top.multiSampleType_ != ari::MultisampleType::NONE)
        return "not a plain 2D texture";
    return nullptr;
}

// ---- Tasks ----

ManagedTextureLoadTask::ManagedTextureLoadTask(SmartPointer<ManagedTexture> texture, uint32_t allowPlaceholder,
                                               uint32_t askedSkip)
    : BackgroundTask("ManagedTextureLoadTask"), texture_(std::move(texture)), allowPlaceholder_(allowPlaceholder),
      askedSkip_(askedSkip) {
    output_.clear();
}

void ManagedTextureLoadTask::doBackgroundTask(TaskManager& manager) {
    if (!isStopRequested())
        performBackgroundTask();
    if (isStopRequested()) {
        discardOutput();
        texture_ = nullptr;
        return;
    }
    manager.addMainThreadTask(SmartPointer<BackgroundTask>(this));
}

void ManagedTextureLoadTask::doMainThreadTask(TaskManager& /*manager*/) {
    if (isStopRequested()) {
        discardOutput();
        texture_ = nullptr;
        return;
    }
    performMainThreadTask();
    texture_ = nullptr;
}

void ManagedTextureLoadTask::onDiscarded(TaskManager& /*manager*/) { texture_ = nullptr; }

void ManagedTextureLoadTask::performMainThreadTask() {
    std::lock_guard<std::recursive_mutex> lock(texture_->lock_);
    // A load started since (on any thread) cancelled this one: it must not touch the texture.
    if (!texture_->isPending(*this))
        return;
    texture_->onFinishTextureLoading(*this);
}

ReloadTextureTask::ReloadTextureTask(SmartPointer<ManagedTexture> texture, uint32_t mipSkip,
                                     uint32_t allowedStreamingMipSkip, uint32_t allowPlaceholder)
    : ManagedTextureLoadTask(std::move(texture), allowPlaceholder, mipSkip), mipSkip_(mipSkip),
      allowedStreamingMipSkip_(allowedStreamingMipSkip) {}

void ReloadTextureTask::performBackgroundTask() {
    const TextureDetailLevel& details = *texture_->details();
    loadWhole(*texture_, mipSkip_, allowedStreamingMipSkip_, output_);
    if (details.mipCount() != 0 && static_cast<uint32_t>(details.mipCount()) != output_.mipsInFile_) {
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::WARNING,
                      "Texture detail level: '%s' has %d mips instead of %d\n", texture_->resourceID().c_str(),
                      static_cast<int>(output_.mipsInFile_), details.mipCount());
    }
}

UpdateTextureTask::UpdateTextureTask(SmartPointer<ManagedTexture> texture, uint32_t allowPlaceholder,
                                     const ari::Texture& current, uint32_t curMipSkip, uint32_t newMipCount,
                                     uint32_t newMipSkip)
    : ManagedTextureLoadTask(std::move(texture), allowPlaceholder, newMipSkip), commandList_(0, 2048),
      desc_(current.getBaseLevelDesc()), current_(LevelChain::of(current)), curMipSkip_(curMipSkip),
      newMipCount_(newMipCount), newMipSkip_(newMipSkip) {}

void UpdateTextureTask::performBackgroundTask() {
    const std::string& name = texture_->resourceID();
    // The new texture's chain is the one the file's header gives at the new skip, raised or
    // lowered, and the plan of its copies compares every pair with it before anything is made:
    // where a pair does not line up (the file changed since the texture was loaded: other levels,
    // another kind or other sets; or the levels held are not the file's), no copy can join them,
    // and the file is loaded whole.
    TextureLoader::InputOptions input = readingOptions(*texture_, newMipSkip_, 0);
    const std::optional<LevelChain> target = TextureLoader::chainOfFile(name, input);
    const char* mismatch = nullptr;
    const uint32_t curMipCount = current_.levels();
    if (!target) {
        mismatch = "its header cannot be read";
    } else if (target->levels() != newMipCount_) {
        mismatch = "its level count changed";
    } else if (newMipCount_ <= curMipCount) {
        const uint32_t dropped = curMipCount - newMipCount_;
        heldPairs_ = LevelPairs::compare(current_, dropped, *target, 0, newMipCount_);
        mismatch = heldPairs_->mismatch();
    } else {
        const uint32_t missing = newMipCount_ - curMipCount;
        heldPairs_ = LevelPairs::compare(current_, 0, *target, missing, curMipCount);
        mismatch = heldPairs_->mismatch();
        if (mismatch == nullptr) {
            // Its top levels, read as a whole load reads them.
            input.mipCount_ = missing;
            TextureLoader::LoaderOutput scratch;
            TextureLoader::loadTextureFromFile(name, input, scratch);
            if (!scratch.texture_) {
                mismatch = "its top levels cannot be read";
            } else {
                missingPairs_ = LevelPairs::compare(LevelChain::of(*scratch.texture_), 0, *target, 0, missing);
                mismatch = missingPairs_->mismatch();
                textureWithMissingMips_ = std::move(scratch.texture_);
            }
        }
    }
    if (mismatch != nullptr) {
        logTavi(ZQ::LogLevel::WARNING, "Texture '{}' changed on disk ({}): it is loaded whole\n", name, mismatch);
        textureWithMissingMips_.reset();
        missingPairs_.reset();
        heldPairs_.reset();
        loadWhole(*texture_, newMipSkip_, 0, output_);
        return;
    }
    const LevelExtent top = target->top();
    // Runs on a worker: the render context is borrowed for the creation, and with none (its end
    // has begun) the update makes nothing.
    const RenderContextUse context = borrowRenderContext();
    if (!context)
        return;
    Creation<ari::Texture> made =
        context->createTexture({}, top.width, top.height, target->levels(), target->arraySize(), desc_.usage_,
                               desc_.bindType_, target->format(), desc_.pool_, name.c_str());
    output_.deviceAnswer_ = made.answer();
    if (!made.object())
        return;
    output_.texture_ = made.take();
    output_.width_ = top.width;
    output_.height_ = top.height;
    output_.depth_ = 1;
    output_.mipsInFile_ = newMipCount_ + newMipSkip_;
    output_.skippedMips_ = newMipSkip_;
    output_.arraySize_ = target->arraySize();
    output_.pool_ = desc_.pool_;
    output_.format_ = target->format();
    prepareCommandList();
}

void UpdateTextureTask::prepareCommandList() {
    // The texture's current GPU texture is the texture's field: read under its lock, and not at all
    // once a newer load has replaced this one.
    std::lock_guard<std::recursive_mutex> lock(texture_->lock_);
    if (!texture_->isPending(*this))
        return;
    RQ_ASSERT(commandList_.empty());
    ari::Texture* curTexture = texture_->texture_.pTexture();
    RQ_ASSERT(curTexture);
    // While this task is pending nothing else changes the texture: it still holds the chain the
    // plan was made from.
    RQ_ASSERT(curTexture->getLevelCount() == current_.levels());
    RQ_ASSERT(curTexture->getNumSets() == current_.sets());
    RQ_ASSERT(heldPairs_.has_value());
    ari::Texture* newTexture = output_.texture_.get();
    commandList_.reserve(size_t{current_.sets()} * newMipCount_);
    if (missingPairs_) {
        RQ_ASSERT(textureWithMissingMips_);
        pushCopies(*textureWithMissingMips_, *missingPairs_, *newTexture);
    }
    pushCopies(*curTexture, *heldPairs_, *newTexture);
}

void UpdateTextureTask::pushCopies(ari::Texture& source, const LevelPairs& pairs, ari::Texture& destination) {
    RQ_ASSERT(pairs.mismatch() == nullptr);
    for (uint32_t set = 0; set < pairs.sets(); ++set) {
        for (const LevelPairs::Pair& pair : pairs.pairs())
            pushCopySubresourceCommand(source.getSubResource(pair.from, set), destination.getSubResource(pair.to, set));
    }
}

void UpdateTextureTask::pushCopySubresourceCommand(const ari::TextureSubResource& src,
                                                   const ari::TextureSubResource& dst) {
    RQ_ASSERT_TEXT(src.getDesc().format_ == dst.getDesc().format_, "src.getDesc().format_ == dst.getDesc().format_");
    RQ_ASSERT_TEXT(ari::getSurfaceInfo(src.getDesc()).numBytes_ == ari::getSurfaceInfo(dst.getDesc()).numBytes_,
                   "getBlockAlignedSize( src.getDesc() ) == getBlockAlignedSize( dst.getDesc() )");
    commandList_.emplace_back<ari::CommandCopyTextureSubResource>(src, nullptr, dst, nullptr);
}

void UpdateTextureTask::discardOutput() {
    ManagedTextureLoadTask::discardOutput();
    textureWithMissingMips_.reset();
}

void UpdateTextureTask::performMainThreadTask() {
    std::lock_guard<std::recursive_mutex> lock(texture_->lock_);
    if (!texture_->isPending(*this))
        return;
    if (!commandList_.empty()) {
        // With no render context (its end has begun) the copies have no device to run on.
        if (const RenderContextUse context = borrowRenderContext())
            context->submitCommandList("UpdateTextureTask::TextureUpdate", &commandList_);
    }
    texture_->onFinishTextureLoading(*this);
}

// ---- ManagedTexture ----

ManagedTexture::ManagedTexture(TextureManager& manager, std::string resourceID, ari::Pool pool)
    : BaseTexture(std::move(resourceID), pool) {
    details_ = manager.detailLevelManager().detailLevel(this->resourceID());
    RQ_ASSERT_TEXT(details_, "details_");
    // Registered by `init` once the first load is done: until then no other thread and no walk of
    // the manager can reach the texture.
}

ManagedTexture::~ManagedTexture() {
    // Out of the streaming manager and the registry of the manager it joined, in one step.
    TextureManager::leave(*this);
    pendingTask_ = nullptr;
    details_ = nullptr;
    currentSRV_ = nullptr;
    texture_.detachTexture();
}

bool ManagedTexture::init(TextureManager& manager, uint32_t mipSkip, uint32_t allowedStreamingMipSkip,
                          uint32_t allowPlaceholder) {
    RQ_ASSERT_DEV(status() == STATUS_NOT_READY && !inManager());
    // The caller's borrow holds the manager until the texture has joined or been refused.
    FirstLoads::Ticket ticket = manager.beginFirstLoad(*this);
    bool ready = false;
    {
        std::lock_guard<std::recursive_mutex> lock(lock_);
        load(mipSkip, allowedStreamingMipSkip, false, allowPlaceholder);
        // A texture left for the creation walk is handed out too.
        ready = status() == STATUS_READY || status() == STATUS_NOT_READY;
    }
    // Joins the texture manager, and the streaming manager when levels were left out for streaming,
    // only now that it is whole: no walk of either can start another load of it before. A manager
    // whose end has begun refuses it, and the texture is its caller's alone.
    manager.addLoaded(*this, std::move(ticket), {mipSkip, allowedStreamingMipSkip, allowPlaceholder});
    return ready;
}

void ManagedTexture::joinStreaming(TextureStreamingManager& streaming) {
    RQ_ASSERT(!isStreaming());
    streamingHandle_.store(streaming.registerTexture(this), std::memory_order_release);
}

void ManagedTexture::load(uint32_t mipSkip, uint32_t allowedStreamingMipSkip, bool asynchronous,
                          uint32_t allowPlaceholder) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // Levels are left out for streaming only by a synchronous load of a texture that does not
    // stream: a background load has no road into the streaming manager, and the levels of a
    // texture that streams are the streaming manager's. Any other such load is refused, and the
    // texture is left as it was.
    if (allowedStreamingMipSkip != 0 && (asynchronous || isStreaming())) {
        logTavi(ZQ::LogLevel::ERROR,
                "Texture '{}': a {} load may leave no levels for streaming{}; the load is refused.\n", resourceID(),
                asynchronous ? "background" : "synchronous", asynchronous ? "" : " of a texture that streams");
        return;
    }
    if (!TextureManager::loadsNow()) {
        // Left for the creation walk, which loads it at this skip.
        release();
        recordAskedSkip(mipSkip);
        return;
    }
    stopLoadingTask();
    setStatus(STATUS_LOADING);
    if (asynchronous) {
        queue(SmartPointer<ManagedTextureLoadTask>(new ReloadTextureTask(self(), mipSkip, 0, allowPlaceholder)));
        return;
    }
    SmartPointer<ReloadTextureTask> task(
        new ReloadTextureTask(self(), mipSkip, allowedStreamingMipSkip, allowPlaceholder));
    task->performBackgroundTask();
    onFinishTextureLoading(*task);
    task->texture_ = nullptr;
}

void ManagedTexture::queue(SmartPointer<ManagedTextureLoadTask> task) {
    pendingTask_ = task;
    if (const auto files = FileIOTaskManager::borrow()) {
        files->addBackgroundTask(SmartPointer<BackgroundTask>(task.get()), kLoadPriority);
        return;
    }
    // With no file-loading workers the load is done here, as a synchronous load is.
    task->performBackgroundTask();
    task->performMainThreadTask();
    task->texture_ = nullptr;
}

bool ManagedTexture::isPending(const ManagedTextureLoadTask& task) const {
    return !task.isStopRequested() && pendingTask_.get() == &task;
}

void ManagedTexture::changeTextureQuality(uint32_t requested) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (!TextureManager::loadsNow()) {
        // Nothing is held: the creation walk loads the texture at the new skip.
        recordAskedSkip(requested);
        return;
    }
    ari::Texture* current = texture_.pTexture();
    // The placeholder held after a failed load holds none of the file's levels: it neither limits
    // the skip nor is kept, the file is loaded whole at the new skip.
    ari::Texture* fileLevels = holdsPlaceholder_ ? nullptr : current;
    // The last level of the full texture always stays; without a texture nothing limits the skip.
    const uint32_t newSkip =
        fileLevels != nullptr ? std::min(requested, mipSkip_ + fileLevels->getLevelCount() - 1) : requested;
    // Levels of the file held at the skip asked for already: nothing to do. The placeholder is
    // never kept, whatever skip it was asked at.
    if (fileLevels != nullptr && newSkip == mipSkip_)
        return;
    stopLoadingTask();
    setStatus(STATUS_LOADING);
    SmartPointer<ManagedTextureLoadTask> task;
    // Only a plain 2D texture of the file's levels is updated in place; any other is loaded whole at
    // the new skip.
    if (fileLevels == nullptr || details_->mipCount() != 0 || inPlaceUpdateRefused(*fileLevels) != nullptr) {
        task = SmartPointer<ManagedTextureLoadTask>(new ReloadTextureTask(self(), newSkip, 0, 1));
    } else {
        const uint32_t curMipCount = fileLevels->getLevelCount();
        task = SmartPointer<ManagedTextureLoadTask>(
            new UpdateTextureTask(self(), 1, *fileLevels, mipSkip_, curMipCount + mipSkip_ - newSkip, newSkip));
    }
    queue(std::move(task));
}

void ManagedTexture::recordAskedSkip(uint32_t asked) {
    // Without the file's levels their count is unknown: the skip that keeps the last level of the
    // longest chain any texture has keeps the last level of every file, and loads as any larger
    // one does. Every sum over the recorded skip then stays far from the 32-bit limit.
    static const uint32_t lastLevelOfAnyChain = LevelChain::fullLength({UINT32_MAX, UINT32_MAX, 1}) - 1;
    mipSkip_ = std::min(asked, lastLevelOfAnyChain);
}

void ManagedTexture::stopLoadingTask() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (pendingTask_) {
        pendingTask_->requestStop();
        pendingTask_ = nullptr;
    }
}

void ManagedTexture::release() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    stopLoadingTask();
    setStatus(STATUS_NOT_READY);
    currentSRV_ = nullptr;
    texture_.detachTexture();
    holdsPlaceholder_ = false;
    memoryUsed_ = 0;
    publishShape();
}

void ManagedTexture::publishShape() {
    const ari::Texture* texture = texture_.pTexture();
    if (texture == nullptr) {
        shape_.present.store(false, std::memory_order_release);
        shape_.width.store(0, std::memory_order_relaxed);
        shape_.height.store(0, std::memory_order_relaxed);
        shape_.levels.store(0, std::memory_order_relaxed);
        shape_.arraySize.store(0, std::memory_order_relaxed);
        shape_.format.store(ari::ResourceFormat::UNKNOWN, std::memory_order_relaxed);
        return;
    }
    const ari::SurfaceDesc& level0 = texture->getBaseLevelDesc();
    shape_.width.store(level0.width_, std::memory_order_relaxed);
    shape_.height.store(level0.height_, std::memory_order_relaxed);
    shape_.levels.store(texture->getLevelCount(), std::memory_order_relaxed);
    shape_.arraySize.store(texture->getNumArrayElements(), std::memory_order_relaxed);
    shape_.format.store(level0.format_, std::memory_order_relaxed);
    shape_.type.store(texture->getTextureType(), std::memory_order_relaxed);
    shape_.present.store(true, std::memory_order_release);
}

void ManagedTexture::makePlaceholder(TextureLoader::LoaderOutput& output) {
    TextureLoader::InputOptions input;
    input.pool_ = pool();
    const std::string& notFound = s_notFoundBmp.value();
    if (notFound.empty() || !TextureLoader::loadTextureFromFile(notFound, input, output)) {
        // The placeholder is configuration: a missing one leaves this texture empty, not the
        // process ended.
        ZQ::logPrintf(getAppLogger(), ZQ::LogSourceLoc{__FILE__, __LINE__, __func__, "Tavi"}, ZQ::LogLevel::ERROR,
                      "Failed to load system resource - %s\n", notFound.c_str());
        output.texture_.reset();
    }
}

void ManagedTexture::onFinishTextureLoading(ManagedTextureLoadTask& task) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    RQ_ASSERT_TEXT(status() == STATUS_LOADING, "status() == STATUS_LOADING");
    pendingTask_ = nullptr;
    TextureLoader::LoaderOutput& output = task.output_;
    // Judged by how the device stood for the load, as the output carries it. A texture the usable
    // device refused (logged where it refused) is left for the next walk, as one read while the
    // device made nothing.
    bool deviceUsable = false;
    switch (output.deviceAnswer_) {
    case Xjfx::DeviceAnswer::MAKES_OBJECTS:
        deviceUsable = true;
        break;
    case Xjfx::DeviceAnswer::MAKES_NONE:
    case Xjfx::DeviceAnswer::REFUSED:
        break;
    }
    const bool fileLevels = output.texture_ != nullptr;
    holdsPlaceholder_ = false;
    if (!fileLevels && task.allowPlaceholder_ == 1 && deviceUsable) {
        logTavi(ZQ::LogLevel::ERROR, "Can't read texture file '{}'.\n", resourceID());
        makePlaceholder(output);
        holdsPlaceholder_ = output.texture_ != nullptr;
    }
    // The texture and its view are whole or nothing: a view the device refused (it stopped making
    // objects between the texture and the view) drops the texture too, and the texture is left for
    // the creation walk like one read while the device made nothing.
    bool viewRefused = false;
    if (output.texture_ == nullptr) {
        // No texture: a file not read, or one read while the device made nothing, judged below.
        texture_.detachTexture();
    } else {
        switch (texture_.setTexture({makeSharedResource(std::move(output.texture_)), output.deviceAnswer_},
                                    ari::ResourceFormat::UNKNOWN)) {
        case Xjfx::DeviceAnswer::MAKES_OBJECTS:
            break;
        case Xjfx::DeviceAnswer::MAKES_NONE:
        case Xjfx::DeviceAnswer::REFUSED:
            texture_.detachTexture();
            viewRefused = true;
            break;
        }
    }
    currentSRV_ = texture_.sharedSRV();
    if (fileLevels)
        mipSkip_ = output.skippedMips_;
    else
        recordAskedSkip(task.askedSkip_);
    if (ari::Texture* texture = texture_.pTexture()) {
        memoryUsed_ = estimateMemoryUsed(texture->getBaseLevelDesc(), texture->getLevelCount(),
                                         texture->getTextureType() == ari::ResourceType::CUBETEXTURE,
                                         texture->getNumArrayElements());
        setStatus(STATUS_READY);
    } else {
        memoryUsed_ = 0;
        // A file that was read on a lost device made nothing: the texture is left for the creation
        // walk, which loads the textures that are not ready.
        setStatus(!viewRefused && (output.mipsInFile_ == 0 || deviceUsable) ? STATUS_FAILED : STATUS_NOT_READY);
    }
    publishShape();
    TextureManager::reportLoaded(*this);
}

uint32_t ManagedTexture::estimateMemoryUsed(const ari::SurfaceDesc& level0, uint32_t levelCount, bool cubeMap,
                                            uint32_t arraySize) {
    const uint64_t bytes = ari::getSurfaceSizeInBytes64(level0.format_, level0.type_, level0.width_, level0.height_,
                                                        std::max(1u, level0.depth_));
    const double levels =
        static_cast<double>(bytes) * (4.0 - std::pow(0.25, static_cast<double>(levelCount) - 1.0)) * 0.3333333333333333;
    constexpr double kMax = static_cast<double>(std::numeric_limits<uint32_t>::max());
    if (!(levels < kMax))
        return std::numeric_limits<uint32_t>::max();
    uint64_t result = static_cast<uint64_t>(levels);
    result *= cubeMap ? 6u : 1u;
    result *= arraySize;
    // A texture of 4 GiB or more is accounted as the largest value the field holds.
    return static_cast<uint32_t>(std::min<uint64_t>(result, std::numeric_limits<uint32_t>::max()));
}

void ManagedTexture::setSRV(std::shared_ptr<ari::ShaderResourceView> srv) {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    currentSRV_ = srv != nullptr ? std::move(srv) : texture_.sharedSRV();
}

std::shared_ptr<ari::Texture> ManagedTexture::sharedTexture() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return texture_.sharedTexture();
}

HeldView<ari::ShaderResourceView> ManagedTexture::heldSRV() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    return HeldView<ari::ShaderResourceView>(currentSRV_, texture_.sharedTexture());
}

ViewForBinding<ari::ShaderResourceView> ManagedTexture::srvForDrawing() const {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    // The view with its texture; a view handed in while no texture is loaded names nothing held.
    const std::shared_ptr<ari::Texture> texture = texture_.sharedTexture();
    return ViewForBinding<ari::ShaderResourceView>{
        currentSRV_ != nullptr && texture != nullptr
            ? ari::SharedTextureSubResource<ari::ShaderResourceView>(texture, currentSRV_, 0, 0)
            : ari::SharedTextureSubResource<ari::ShaderResourceView>{},
        RenderTargetConfiguration::stateAtBinding(), TargetRecord::NOTHING_ASKED};
}

TargetTexture ManagedTexture::textureToCopy() const { return TargetTexture(sharedTexture()); }

uint32_t ManagedTexture::width() const { return shape_.width.load(std::memory_order_relaxed); }

uint32_t ManagedTexture::height() const { return shape_.height.load(std::memory_order_relaxed); }

ari::ResourceFormat ManagedTexture::format() const { return shape_.format.load(std::memory_order_relaxed); }

uint32_t ManagedTexture::getLevelCount() const { return shape_.levels.load(std::memory_order_relaxed); }

uint32_t ManagedTexture::getArraySize() const { return shape_.arraySize.load(std::memory_order_relaxed); }

bool ManagedTexture::isCubeMap() const {
    return shape_.present.load(std::memory_order_acquire) &&
           shape_.type.load(std::memory_order_relaxed) == ari::ResourceType::CUBETEXTURE;
}

bool ManagedTexture::isVolumeMap() const {
    return shape_.present.load(std::memory_order_acquire) &&
           shape_.type.load(std::memory_order_relaxed) == ari::ResourceType::VOLUMETEXTURE;
}

void ManagedTexture::load() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    if (status() == STATUS_NOT_READY || status() == STATUS_FAILED)
        load(mipSkip_, 0, false, 1);
}

void ManagedTexture::reload() {
    std::lock_guard<std::recursive_mutex> lock(lock_);
    load(mipSkip_, 0, true, 1);
}

} // namespace Tavi
