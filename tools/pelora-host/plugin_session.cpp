/*
 * Takes a plug-in instance through the VST3 life cycle and feeds it blocks. start() works on a
 * half-built session and notes in initialized_ and active_ how far it got; when a step fails,
 * returning null destroys that session, and the destructor undoes just the steps that succeeded.
 * process() then reuses one ProcessData, of which start() fills the fixed part and each block the
 * rest.
 */
#include "tools/pelora-host/plugin_session.hpp"

namespace pelora::host {

using namespace vst3;

std::unique_ptr<PluginSession> PluginSession::start(IPluginFactory* factory,
                                                    const SessionConfig& config,
                                                    std::string& error) {
    std::unique_ptr<PluginSession> session(new PluginSession);
    PClassInfo info{};
    if (factory->getClassInfo(0, &info) != kResultOk) {
        error = "the factory describes no class";
        return nullptr;
    }
    void* object = nullptr;
    if (factory->createInstance(info.cid, IComponent::iid.data(), &object) != kResultOk) {
        error = "createInstance failed";
        return nullptr;
    }
    session->component_ = Ref<IComponent>::adopt(static_cast<IComponent*>(object));
    // The component gets the address of context_, a member, so the context lives as long as the
    // session holds the instance.
    if (session->component_->initialize(&session->context_) != kResultOk) {
        error = "initialize failed";
        return nullptr;
    }
    session->initialized_ = true;
    session->processor_ = session->component_.query<IAudioProcessor>();
    session->controller_ = session->component_.query<IEditController>();
    if (!session->processor_) {
        error = "the component has no IAudioProcessor";
        return nullptr;
    }
    SpeakerArrangement stereo_in = kStereo;
    SpeakerArrangement stereo_out = kStereo;
    if (session->processor_->setBusArrangements(&stereo_in, 1, &stereo_out, 1) != kResultOk) {
        error = "the stereo bus arrangement was refused";
        return nullptr;
    }
    static_cast<void>(session->component_->activateBus(kAudio, kInput, 0, 1));
    static_cast<void>(session->component_->activateBus(kAudio, kOutput, 0, 1));
    // VST3 wants the setup while the component is inactive, so this has to stay ahead of
    // setActive(1).
    ProcessSetup setup{config.process_mode, kSample32, config.max_block, config.sample_rate};
    if (session->processor_->setupProcessing(&setup) != kResultOk) {
        error = "setupProcessing failed";
        return nullptr;
    }
    if (session->component_->setActive(1) != kResultOk) {
        error = "setActive failed";
        return nullptr;
    }
    session->active_ = true;
    static_cast<void>(session->processor_->setProcessing(1));

    session->in_bus_.numChannels = 2;
    session->in_bus_.channelBuffers32 = session->in_channels_;
    session->out_bus_.numChannels = 2;
    session->out_bus_.channelBuffers32 = session->out_channels_;
    session->data_.processMode = config.process_mode;
    session->data_.symbolicSampleSize = kSample32;
    session->data_.numInputs = 1;
    session->data_.numOutputs = 1;
    // Points into the session itself, which therefore must stay at its heap address; copying is
    // deleted in the class.
    session->data_.inputs = &session->in_bus_;
    session->data_.outputs = &session->out_bus_;
    return session;
}

PluginSession::~PluginSession() {
    if (active_) {
        static_cast<void>(processor_->setProcessing(0));
        static_cast<void>(component_->setActive(0));
    }
    // The interfaces got by query are released before terminate(), the component itself after it,
    // since terminate() is called through it.
    controller_.reset();
    processor_.reset();
    if (initialized_) static_cast<void>(component_->terminate());
    component_.reset();
}

tresult PluginSession::process(float* const* in, float* const* out, int32 frames,
                               uint64 input_silence) noexcept {
    in_channels_[0] = in[0];
    in_channels_[1] = in[1];
    out_channels_[0] = out[0];
    out_channels_[1] = out[1];
    in_bus_.silenceFlags = input_silence;
    // Cleared for each block, so that output_silence() does not report flags left from the block
    // before.
    out_bus_.silenceFlags = 0;
    data_.numSamples = frames;
    return processor_->process(&data_);
}

}  // namespace pelora::host
