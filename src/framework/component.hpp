// The component a host creates: one object that is the plug-in's processor and its own edit
// controller, answering every VST3 interface the plug-in carries, and owning one instance of the
// plug-in (framework/plugin.hpp).
//
// Threads. The host calls everything on its UI thread, except process() (its audio thread),
// setProcessing() (either) and possibly setupProcessing()/setActive() (an activation thread).
// One lock, `hooks_`, serialises every call that reaches the instance or the component's own
// state: activation, processing setup, controller and view calls. It is never held while calling
// out to the host: setState/getState read and write the host's stream without it (holding it only
// while the plug-in makes or takes its document), and the host's handler is referenced and
// released outside it. process() takes no lock. That is sound because a host never calls process()
// concurrently with setupProcessing() or setActive(): setupProcessing() only while inactive,
// setActive() only outside processing.
// What process() reads besides the host's buffers is the instance (whose processing hook is
// [rt-safe] and touches only the ring's producer end and one atomic) and `active_`, an atomic.
// A host that broke that rule would race the activation hook, never corrupt the component's
// own state.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "framework/plugin.hpp"
#include "framework/plugin_descriptor.hpp"
#include "vst3/attributes.hpp"
#include "vst3/audio_processor.hpp"
#include "vst3/component.hpp"
#include "vst3/edit_controller.hpp"
#include "vst3/midi_mapping_note_expression.hpp"
#include "vst3/ref_count.hpp"
#include "vst3/units.hpp"

namespace pelora::framework {

class PlugView;

/// The context fields the plug-in asks the host to fill: musical position, bar, cycle, tempo,
/// time signature and transport state.
inline constexpr vst3::uint32 PROCESS_CONTEXT_REQUIREMENTS =
    vst3::ProcessContextFlags::kNeedProjectTimeMusic |
    vst3::ProcessContextFlags::kNeedBarPositionMusic | vst3::ProcessContextFlags::kNeedCycleMusic |
    vst3::ProcessContextFlags::kNeedTempo | vst3::ProcessContextFlags::kNeedTimeSignature |
    vst3::ProcessContextFlags::kNeedTransportState;

class PluginComponent final : public vst3::IComponent,
                              public vst3::IAudioProcessor,
                              public vst3::IEditController,
                              public vst3::IProcessContextRequirements,
                              public vst3::IMidiMapping,
                              public vst3::INoteExpressionController,
                              public vst3::IUnitInfo,
                              public vst3::IInfoListener {
  public:
    /// [ui-thread] Takes the instance and asks it for its editor. Holds one reference.
    PluginComponent(const PluginDescriptor& descriptor, std::unique_ptr<Plugin> plugin);

    // FUnknown [any-thread]
    vst3::tresult queryInterface(const vst3::TUID interface_id, void** obj) noexcept override;
    vst3::uint32 addRef() noexcept override { return refs_.add(); }
    /// Deletes the component, and with it the instance, when the last reference goes.
    vst3::uint32 release() noexcept override;

    // IPluginBase, one override for both the component's and the controller's [ui-thread]
    vst3::tresult initialize(vst3::FUnknown*) noexcept override { return vst3::kResultOk; }
    vst3::tresult terminate() noexcept override;

    // IComponent [ui-thread]; setActive [activation-thread]
    vst3::tresult getControllerClassId(vst3::TUID) noexcept override { return vst3::kNoInterface; }
    vst3::tresult setIoMode(vst3::IoMode) noexcept override { return vst3::kResultOk; }
    vst3::int32 getBusCount(vst3::MediaType type, vst3::BusDirection dir) noexcept override;
    vst3::tresult getBusInfo(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                             vst3::BusInfo* bus) noexcept override;
    vst3::tresult getRoutingInfo(vst3::RoutingInfo* in, vst3::RoutingInfo* out) noexcept override;
    vst3::tresult activateBus(vst3::MediaType type, vst3::BusDirection dir, vst3::int32 index,
                              vst3::TBool state) noexcept override;
    vst3::tresult setActive(vst3::TBool state) noexcept override;
    vst3::tresult setState(vst3::IBStream* state) noexcept override;
    vst3::tresult getState(vst3::IBStream* state) noexcept override;

    // IAudioProcessor [ui-thread]; setupProcessing [activation-thread]; process [audio-thread]
    vst3::tresult setBusArrangements(vst3::SpeakerArrangement* inputs, vst3::int32 num_ins,
                                     vst3::SpeakerArrangement* outputs,
                                     vst3::int32 num_outs) noexcept override;
    vst3::tresult getBusArrangement(vst3::BusDirection dir, vst3::int32 index,
                                    vst3::SpeakerArrangement* arr) noexcept override;
    vst3::tresult canProcessSampleSize(vst3::int32 size) noexcept override;
    vst3::uint32 getLatencySamples() noexcept override { return 0; }
    vst3::tresult setupProcessing(vst3::ProcessSetup* setup) noexcept override;
    /// [ui-thread or audio-thread][rt-safe] Reaches nothing of the plug-in.
    vst3::tresult setProcessing(vst3::TBool) noexcept override { return vst3::kResultOk; }
    /// [audio-thread][rt-safe] Output = input; the main bus's two channels go to the hook.
    vst3::tresult process(vst3::ProcessData* data) noexcept override;
    vst3::uint32 getTailSamples() noexcept override { return vst3::kNoTail; }

    // IProcessContextRequirements [ui-thread]
    vst3::uint32 getProcessContextRequirements() noexcept override {
        return PROCESS_CONTEXT_REQUIREMENTS;
    }

    // IEditController [ui-thread]: no parameters; the whole state travels through IComponent.
    vst3::tresult setComponentState(vst3::IBStream*) noexcept override { return vst3::kResultOk; }
    vst3::tresult setEditorState(vst3::IBStream*) noexcept override { return vst3::kResultOk; }
    vst3::tresult getEditorState(vst3::IBStream*) noexcept override { return vst3::kResultOk; }
    vst3::int32 getParameterCount() noexcept override { return 0; }
    vst3::tresult getParameterInfo(vst3::int32, vst3::ParameterInfo*) noexcept override {
        return vst3::kInvalidArgument;
    }
    vst3::tresult getParamStringByValue(vst3::ParamID, vst3::ParamValue,
                                        vst3::char16*) noexcept override {
        return vst3::kResultFalse;
    }
    vst3::tresult getParamValueByString(vst3::ParamID, vst3::TChar*,
                                        vst3::ParamValue*) noexcept override {
        return vst3::kResultFalse;
    }
    vst3::ParamValue normalizedParamToPlain(vst3::ParamID, vst3::ParamValue) noexcept override {
        return 0.0;
    }
    vst3::ParamValue plainParamToNormalized(vst3::ParamID, vst3::ParamValue) noexcept override {
        return 0.0;
    }
    vst3::ParamValue getParamNormalized(vst3::ParamID) noexcept override { return 0.0; }
    vst3::tresult setParamNormalized(vst3::ParamID, vst3::ParamValue) noexcept override {
        return vst3::kResultFalse;
    }
    /// Keeps a reference to the handler, releasing the previous one.
    vst3::tresult setComponentHandler(vst3::IComponentHandler* handler) noexcept override;
    /// A new view bound to the instance's editor, or null when the plug-in has none.
    vst3::IPlugView* createView(vst3::FIDString name) noexcept override;

    // IMidiMapping [ui-thread]: no controller is mapped.
    vst3::tresult getMidiControllerAssignment(vst3::int32, vst3::int16, vst3::CtrlNumber,
                                              vst3::ParamID*) noexcept override {
        return vst3::kResultFalse;
    }

    // INoteExpressionController [ui-thread]: none.
    vst3::int32 getNoteExpressionCount(vst3::int32, vst3::int16) noexcept override { return 0; }
    vst3::tresult getNoteExpressionInfo(vst3::int32, vst3::int16, vst3::int32,
                                        vst3::NoteExpressionTypeInfo*) noexcept override {
        return vst3::kInvalidArgument;
    }
    vst3::tresult getNoteExpressionStringByValue(vst3::int32, vst3::int16,
                                                 vst3::NoteExpressionTypeID,
                                                 vst3::NoteExpressionValue,
                                                 vst3::char16*) noexcept override {
        return vst3::kResultFalse;
    }
    vst3::tresult getNoteExpressionValueByString(vst3::int32, vst3::int16,
                                                 vst3::NoteExpressionTypeID, const vst3::TChar*,
                                                 vst3::NoteExpressionValue*) noexcept override {
        return vst3::kResultFalse;
    }

    // IUnitInfo [ui-thread]: only the implicit root unit, no program lists.
    vst3::int32 getUnitCount() noexcept override { return 0; }
    vst3::tresult getUnitInfo(vst3::int32, vst3::UnitInfo*) noexcept override {
        return vst3::kInvalidArgument;
    }
    vst3::int32 getProgramListCount() noexcept override { return 0; }
    vst3::tresult getProgramListInfo(vst3::int32, vst3::ProgramListInfo*) noexcept override {
        return vst3::kInvalidArgument;
    }
    vst3::tresult getProgramName(vst3::ProgramListID, vst3::int32,
                                 vst3::char16*) noexcept override {
        return vst3::kInvalidArgument;
    }
    vst3::tresult getProgramInfo(vst3::ProgramListID, vst3::int32, const vst3::char16*,
                                 vst3::char16*) noexcept override {
        return vst3::kInvalidArgument;
    }
    vst3::tresult hasProgramPitchNames(vst3::ProgramListID, vst3::int32) noexcept override {
        return vst3::kInvalidArgument;
    }
    vst3::tresult getProgramPitchName(vst3::ProgramListID, vst3::int32, vst3::int16,
                                      vst3::char16*) noexcept override {
        return vst3::kInvalidArgument;
    }
    vst3::UnitID getSelectedUnit() noexcept override { return vst3::kRootUnitId; }
    vst3::tresult selectUnit(vst3::UnitID) noexcept override { return vst3::kResultFalse; }
    vst3::tresult getUnitByBus(vst3::MediaType, vst3::BusDirection, vst3::int32, vst3::int32,
                               vst3::UnitID*) noexcept override {
        return vst3::kResultFalse;
    }
    vst3::tresult setUnitProgramData(vst3::int32, vst3::int32, vst3::IBStream*) noexcept override {
        return vst3::kInvalidArgument;
    }

    // IInfoListener [ui-thread]: takes in the track's name and colour.
    vst3::tresult setChannelContextInfos(vst3::IAttributeList* list) noexcept override;

    /// [ui-thread] The instance, for tests.
    [[nodiscard]] Plugin& plugin() noexcept { return *plugin_; }
    /// [ui-thread] The track's name (UTF-16) and colour (ARGB) as the host last told them.
    [[nodiscard]] std::u16string channel_name() const;
    [[nodiscard]] std::optional<std::uint32_t> channel_color() const;

    // ------------------------------------------------------------------------------------------
  private:
    ~PluginComponent();

    void release_newest_view() noexcept;

    vst3::RefCount refs_;
    const PluginDescriptor& descriptor_;
    mutable std::mutex hooks_;

    // Guarded by hooks_, except that process() calls plugin_'s processing hook without it (see
    // the note on threads at the top).
    std::unique_ptr<Plugin> plugin_;
    // Asked once, right after the instance, and never changed: read without the lock.
    const std::optional<EditorDefinition> editor_;
    // Guarded by hooks_.
    PlugView* newest_view_ = nullptr;  // referenced: the last view createView made
    BufferConfig next_config_{};       // from the last setupProcessing, for the next activation
    const AudioBusLayout* layout_;     // the current bus layout: one of descriptor_.bus_layouts
    vst3::IComponentHandler* handler_ = nullptr;
    std::u16string channel_name_;
    std::optional<std::uint32_t> channel_color_;

    /// Written under hooks_ by setActive, read by process(): the processing hook runs only on an
    /// active instance; an inactive one still passes its audio through.
    std::atomic<bool> active_{false};
};

}  // namespace pelora::framework
