// The component's identity, lifetime, buses, activation, state and controller-side calls, its
// views included.
#include "framework/component.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "framework/bus_layout.hpp"
#include "framework/plug_view.hpp"
#include "framework/state_stream.hpp"
#include "framework/text.hpp"

namespace pelora::framework {

using namespace vst3;

PluginComponent::PluginComponent(const PluginDescriptor& descriptor, std::unique_ptr<Plugin> plugin)
    : descriptor_(descriptor),
      plugin_(std::move(plugin)),
      // The editor is asked for once, right after the instance, and shared by every view.
      editor_(plugin_->editor()),
      layout_(&descriptor.bus_layouts.front()) {}

PluginComponent::~PluginComponent() {
    if (handler_ != nullptr) handler_->release();
    release_newest_view();
}

tresult PluginComponent::queryInterface(const TUID interface_id, void** obj) noexcept {
    // Each interface is its own sub-object; FUnknown and IPluginBase answer with the component's.
    return query_interface(this, interface_id, obj, Answer<IComponent>{},
                           Answer<IPluginBase, IComponent>{}, Answer<IAudioProcessor>{},
                           Answer<IEditController>{}, Answer<IProcessContextRequirements>{},
                           Answer<IMidiMapping>{}, Answer<INoteExpressionController>{},
                           Answer<IUnitInfo>{}, Answer<IInfoListener>{});
}

uint32 PluginComponent::release() noexcept {
    const uint32 left = refs_.drop();
    if (left == 0) delete this;  // and the instance with it
    return left;
}

tresult PluginComponent::terminate() noexcept {
    // The host's handler may not outlive the connection between host and controller.
    IComponentHandler* dropped = nullptr;
    {
        std::lock_guard lock(hooks_);
        dropped = std::exchange(handler_, nullptr);
    }
    if (dropped != nullptr) dropped->release();
    return kResultOk;
}

int32 PluginComponent::getBusCount(MediaType type, BusDirection dir) noexcept {
    if (type != kAudio) return 0;  // no event buses
    std::lock_guard lock(hooks_);
    return audio_bus_count(*layout_, dir);
}

tresult PluginComponent::getBusInfo(MediaType type, BusDirection dir, int32 index,
                                    BusInfo* bus) noexcept {
    if (bus == nullptr || type != kAudio) return kInvalidArgument;
    std::lock_guard lock(hooks_);
    const auto declared = audio_bus(*layout_, dir, index);
    if (!declared) return kInvalidArgument;
    bus->mediaType = kAudio;
    bus->direction = dir;
    bus->channelCount = static_cast<int32>(declared->channels);
    copy_text(bus->name, declared->name);
    bus->busType = declared->type;
    bus->flags = BusInfo::kDefaultActive;
    return kResultOk;
}

tresult PluginComponent::getRoutingInfo(RoutingInfo* in, RoutingInfo* out) noexcept {
    if (in == nullptr || out == nullptr) return kInvalidArgument;
    if (in->mediaType == kAudio && in->busIndex == 0) {
        *out = {kAudio, 0, in->channel};
        return kResultOk;
    }
    *out = {};
    return kResultFalse;
}

tresult PluginComponent::activateBus(MediaType type, BusDirection dir, int32 index,
                                     TBool) noexcept {
    // Nothing is stored: the stereo main buses are always on.
    const bool main_bus = type == kAudio && (dir == kInput || dir == kOutput) && index == 0;
    return main_bus ? kResultOk : kInvalidArgument;
}

tresult PluginComponent::setActive(TBool state) noexcept {
    std::lock_guard lock(hooks_);
    if (state != 0) {
        plugin_->activate(next_config_);
        active_.store(true, std::memory_order_release);
    } else {
        active_.store(false, std::memory_order_release);
        plugin_->deactivate();
    }
    return kResultOk;
}

// The host's stream is read and written without the lock: a stream may be slow, and a host may
// call the component again from inside a stream call. The lock is held only while the plug-in
// makes its document or takes one in, between the stream calls.
tresult PluginComponent::setState(IBStream* state) noexcept {
    return read_document(state, [this](std::span<const std::uint8_t> bytes) {
        std::lock_guard lock(hooks_);
        return plugin_->load_state_document(bytes);
    });
}

tresult PluginComponent::getState(IBStream* state) noexcept {
    if (state == nullptr) return kInvalidArgument;
    std::string document;
    {
        std::lock_guard lock(hooks_);
        document = plugin_->state_document();
    }
    return write_document(state, document);
}

tresult PluginComponent::setComponentHandler(IComponentHandler* handler) noexcept {
    if (handler != nullptr) handler->addRef();
    IComponentHandler* previous = nullptr;
    {
        std::lock_guard lock(hooks_);
        previous = std::exchange(handler_, handler);
    }
    if (previous != nullptr) previous->release();
    return kResultOk;
}

// Every createView makes a new view bound to the instance's one editor (the name is not looked
// at), and the component keeps a reference to the newest.
IPlugView* PluginComponent::createView(FIDString) noexcept {
    if (!editor_) return nullptr;                 // asked once at construction, never changed
    PlugView* view = PlugView::create(*editor_);  // the host's reference
    view->addRef();                               // and ours
    PlugView* previous = nullptr;
    {
        std::lock_guard lock(hooks_);
        previous = std::exchange(newest_view_, view);
    }
    // Outside the lock: the last reference of a view releases the host's frame.
    if (previous != nullptr) previous->release();
    return view;
}

void PluginComponent::release_newest_view() noexcept {
    if (newest_view_ != nullptr) newest_view_->release();
    newest_view_ = nullptr;
}

tresult PluginComponent::setChannelContextInfos(IAttributeList* list) noexcept {
    if (list == nullptr) return kResultOk;
    std::array<char16, 128> name{};  // a String128: getString's size is in bytes
    int64 color = 0;
    const bool has_name = list->getString(kChannelNameKey, name.data(), sizeof name) == kResultOk;
    const bool has_color = list->getInt(kChannelColorKey, &color) == kResultOk;
    name.back() = u'\0';
    std::lock_guard lock(hooks_);
    if (has_name) channel_name_.assign(name.data());
    if (has_color) channel_color_ = static_cast<std::uint32_t>(color);
    return kResultOk;
}

std::u16string PluginComponent::channel_name() const {
    std::lock_guard lock(hooks_);
    return channel_name_;
}

std::optional<std::uint32_t> PluginComponent::channel_color() const {
    std::lock_guard lock(hooks_);
    return channel_color_;
}

}  // namespace pelora::framework
