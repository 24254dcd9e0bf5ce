/*
 * Drives one VST3 plug-in through the SDK's hosting classes the way a plain host does. The
 * constructor loads the module, creates and initialises the first audio-effect component and its
 * edit controller, connects the two and hands the component's state to the controller. Cases then
 * call setup, setActive and process or processClaiming in that order. Each block builds fresh
 * event and parameter-change lists, takes in the changes queued by setParameter, and writes into
 * the two output vectors. State, parameter-text and MIDI-mapping calls go straight to the
 * component or the controller, and the destructor disconnects and terminates both before releasing
 * them.
 */
#include "SdkHost.h"

#include "public.sdk/source/vst/utility/stringconvert.h"

#include <algorithm>
#include <cmath>

namespace SdkHost
{
using namespace Steinberg;

Instance::Instance (const std::string& bundlePath)
{
    // On failure Module::create leaves the pointer null and fills errorText; the early return then
    // leaves component, processor and controller null, so isValid() answers false.
    module = VST3::Hosting::Module::create (bundlePath, errorText);

    if (module == nullptr)
        return;

    const auto& factory = module->getFactory();
    factory.setHostContext (&hostContext);

    for (const auto& info : factory.classInfos())
    {
        // Only the first class in the factory's list whose category is an audio effect is used;
        // every other class is skipped.
        if (info.category() != kVstAudioEffectClass)
            continue;

        component = factory.createInstance<Vst::IComponent> (info.ID());
        break;
    }

    // A missing class or a failed initialise drops the component so that isValid() is false;
    // errorText is overwritten with this message, whatever the module reported before.
    if (component == nullptr || component->initialize (&hostContext) != kResultOk)
    {
        errorText = "no audio component";
        component = nullptr;
        return;
    }

    // Queried from the component itself; it is null when the component has no IAudioProcessor,
    // which isValid() also catches.
    processor = FUnknownPtr<Vst::IAudioProcessor> (component);

    TUID controllerId;
    // The controller is a separate class named by the component and created from the same factory;
    // when the component names none, controller stays null and the check below fails the instance.
    if (component->getControllerClassId (controllerId) == kResultOk)
        controller = factory.createInstance<Vst::IEditController> (VST3::UID (controllerId));

    if (controller == nullptr || controller->initialize (&hostContext) != kResultOk)
    {
        errorText = "no edit controller";
        controller = nullptr;
        return;
    }

    componentConnection = FUnknownPtr<Vst::IConnectionPoint> (component);
    controllerConnection = FUnknownPtr<Vst::IConnectionPoint> (controller);

    // Each side is connected to the other, so messages can travel both ways; when either side has
    // no IConnectionPoint, no connection is made at all.
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->connect (controllerConnection);
        controllerConnection->connect (componentConnection);
    }

    // Only the first audio output and the first event input are switched on, matching the single
    // two-channel output bus and the event list that processClaiming passes.
    component->activateBus (Vst::kAudio, Vst::kOutput, 0, true);
    component->activateBus (Vst::kEvent, Vst::kInput, 0, true);

    // The controller starts from the component's state, as in a host.
    const auto state = getState();
    // The cast is only there because MemoryStream takes a non-const pointer; state lives until the
    // constructor ends, which is after setComponentState has read from it.
    auto stream = owned (new MemoryStream (const_cast<char*> (state.data()), (TSize) state.size()));
    controller->setComponentState (stream);
}

Instance::~Instance()
{
    // Disconnected in both directions before either side is terminated, mirroring the connection
    // made in the constructor.
    if (componentConnection != nullptr && controllerConnection != nullptr)
    {
        componentConnection->disconnect (controllerConnection);
        controllerConnection->disconnect (componentConnection);
    }

    componentConnection = nullptr;
    controllerConnection = nullptr;

    // Terminated in the reverse of the order they were initialised: controller first, then
    // component.
    if (controller != nullptr)
        controller->terminate();
    if (component != nullptr)
        component->terminate();

    // The module member is destroyed only after this body, so the plug-in's code stays loaded
    // while these last references are released.
    controller = nullptr;
    processor = nullptr;
    component = nullptr;
}

bool Instance::setup (double sampleRate, int maxBlockSize)
{
    // Fields in ProcessSetup order: real-time mode, 32-bit samples, the largest block the host
    // promises, then the rate.
    Vst::ProcessSetup setup { Vst::kRealtime, Vst::kSample32, maxBlockSize, sampleRate };
    return processor->setupProcessing (setup) == kResultOk;
}

bool Instance::setActive (bool active)
{
    // setProcessing follows whether or not setActive succeeded; its own result is ignored, and
    // only setActive's is returned.
    const bool done = component->setActive (active) == kResultOk;
    processor->setProcessing (active);
    return done;
}

tresult Instance::process (int numSamples, const std::vector<Vst::Event>& events,
                           const std::vector<std::pair<Vst::ParamID, double>>& changes)
{
    // A normal block: the claimed count and the buffer length are the same, and the buffers start
    // at zero.
    return processClaiming (numSamples, numSamples, 0.0f, events, changes);
}

tresult Instance::processClaiming (int claimedSamples, int bufferSamples, float fillValue,
                                   const std::vector<Vst::Event>& events,
                                   const std::vector<std::pair<Vst::ParamID, double>>& changes)
{
    // The count given to the plug-in can differ from the buffer length; for example a claim of -1
    // against 512 samples, each set to 0.25, lets a case check that nothing was written.
    const int numSamples = claimedSamples;

    // A negative buffer length gives empty channels instead of wrapping round to a huge size_t.
    for (auto& channel : output)
        channel.assign ((size_t) std::max (0, bufferSamples), fillValue);

    // The pointers are taken after assign, because assign may reallocate the channel storage.
    Vst::Sample32* channels[2] = { output[0].data(), output[1].data() };
    Vst::AudioBusBuffers outputBus;
    outputBus.numChannels = 2;
    outputBus.silenceFlags = 0;
    outputBus.channelBuffers32 = channels;

    // The capacity is one more than the event count, so an empty block never builds a list of size
    // zero.
    Vst::EventList eventList ((int32) events.size() + 1);
    for (auto event : events)
        eventList.addEvent (event);

    // Changes queued by setParameter come first, then the ones passed in; clearing the queue means
    // each queued change reaches exactly one block.
    auto allChanges = pendingChanges;
    allChanges.insert (allChanges.end(), changes.begin(), changes.end());
    pendingChanges.clear();

    Vst::ParameterChanges parameterChanges ((int32) allChanges.size() + 1);
    for (const auto& [id, value] : allChanges)
    {
        int32 queueIndex = 0;
        if (auto* queue = parameterChanges.addParameterData (id, queueIndex))
        {
            int32 pointIndex = 0;
            // Each change is a single point at sample offset 0, so it holds from the start of the
            // block.
            queue->addPoint (0, value, pointIndex);
        }
    }

    // Zero-initialised, so every field besides the rate and the playing flag, such as tempo and
    // position, is zero.
    Vst::ProcessContext context {};
    context.sampleRate = 44100.0;
    context.state = Vst::ProcessContext::kPlaying;

    Vst::ProcessData data;
    data.processMode = Vst::kRealtime;
    data.symbolicSampleSize = Vst::kSample32;
    data.numSamples = numSamples;
    data.numInputs = 0;
    data.numOutputs = 1;
    data.inputs = nullptr;
    data.outputs = &outputBus;
    data.inputParameterChanges = &parameterChanges;
    data.outputParameterChanges = nullptr;
    data.inputEvents = &eventList;
    data.outputEvents = nullptr;
    data.processContext = &context;

    // The hook surrounds only the plug-in's process call, so building the lists above is not
    // counted in what it measures.
    if (aroundProcess != nullptr)
        aroundProcess (true);
    const auto result = processor->process (data);
    if (aroundProcess != nullptr)
        aroundProcess (false);
    return result;
}

std::vector<Vst::ParameterInfo> Instance::automatableParameters() const
{
    std::vector<Vst::ParameterInfo> result;

    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        // A parameter is listed only when its info can be read, it is automatable and it is not
        // hidden.
        if (controller->getParameterInfo (i, info) == kResultOk
            && (info.flags & Vst::ParameterInfo::kCanAutomate) != 0
            && (info.flags & Vst::ParameterInfo::kIsHidden) == 0)
            result.push_back (info);
    }

    return result;
}

Vst::ParamID Instance::bypassParameter() const
{
    for (int32 i = 0; i < controller->getParameterCount(); ++i)
    {
        Vst::ParameterInfo info {};
        // The first parameter carrying the bypass flag wins; kNoParamId is returned when none
        // carries it.
        if (controller->getParameterInfo (i, info) == kResultOk && (info.flags & Vst::ParameterInfo::kIsBypass) != 0)
            return info.id;
    }

    return Vst::kNoParamId;
}

std::string Instance::valueText (Vst::ParamID id, double normalised) const
{
    Vst::String128 text {};
    // The call's result is ignored; if it fails, text stays zeroed and the answer is an empty
    // string.
    controller->getParamStringByValue (id, normalised, text);
    return VST3::StringConvert::convert (text);
}

double Instance::valueForText (Vst::ParamID id, const std::string& text) const
{
    Vst::String128 wide {};
    VST3::StringConvert::convert (text, wide);
    // -1 lies outside the normalised range 0 to 1, so callers can tell a refused text from any
    // real value.
    Vst::ParamValue value = -1.0;

    if (controller->getParamValueByString (id, wide, value) != kResultOk)
        return -1.0;

    return value;
}

void Instance::setParameter (Vst::ParamID id, double normalised)
{
    // The controller sees the value at once and the processor in the next block, as with a host
    // moving a control.
    controller->setParamNormalized (id, normalised);
    pendingChanges.emplace_back (id, normalised);
}

double Instance::parameter (Vst::ParamID id) const
{
    return controller->getParamNormalized (id);
}

std::vector<char> Instance::getState() const
{
    auto stream = owned (new MemoryStream());
    component->getState (stream);
    const auto size = (size_t) stream->getSize();
    // The component writes into a growing memory stream, and exactly getSize() bytes of it are
    // copied out.
    return std::vector<char> (stream->getData(), stream->getData() + size);
}

tresult Instance::setState (const std::vector<char>& bytes)
{
    // The same bytes go to the controller as well, so that both sides read one state.
    auto stream = owned (new MemoryStream (const_cast<char*> (bytes.data()), (TSize) bytes.size()));
    const auto result = component->setState (stream);

    // The component's read leaves the stream position past what it read, so the stream is rewound
    // before the controller reads; the controller is told even when the component refused, and
    // only the component's result is returned.
    stream->seek (0, IBStream::kIBSeekSet, nullptr);
    controller->setComponentState (stream);
    return result;
}

IPtr<IPlugView> Instance::createView (const char* name)
{
    // owned adopts the reference that createView returned without adding one of its own; a null
    // view stays null.
    return owned (controller->createView (name));
}

tresult Instance::midiControllerAssignment (int32 bus, int16 channel, Vst::CtrlNumber controllerNumber,
                                            Vst::ParamID& id) const
{
    // The mapping is queried from the controller, which may not offer it.
    FUnknownPtr<Vst::IMidiMapping> mapping (controller);

    if (mapping == nullptr)
        return kNotImplemented;

    return mapping->getMidiControllerAssignment (bus, channel, controllerNumber, id);
}

Vst::Event Instance::noteOn (int note, float velocity, int sampleOffset, int channel)
{
    Vst::Event event {};
    event.type = Vst::Event::kNoteOnEvent;
    event.sampleOffset = sampleOffset;
    event.noteOn.channel = (int16) channel;
    event.noteOn.pitch = (int16) note;
    event.noteOn.velocity = velocity;
    // -1 marks the note as carrying no note ID.
    event.noteOn.noteId = -1;
    return event;
}

Vst::Event Instance::noteOff (int note, int sampleOffset, int channel)
{
    Vst::Event event {};
    event.type = Vst::Event::kNoteOffEvent;
    event.sampleOffset = sampleOffset;
    event.noteOff.channel = (int16) channel;
    event.noteOff.pitch = (int16) note;
    // A note-off always has velocity 0.
    event.noteOff.velocity = 0.0f;
    event.noteOff.noteId = -1;
    return event;
}

double rms (const std::vector<float>& samples, size_t from, size_t to)
{
    // Only to is clamped to the channel's length; when from is not below to, nothing is summed and
    // the answer is 0.
    to = std::min (to, samples.size());
    double sum = 0.0;

    for (size_t i = from; i < to; ++i)
        sum += (double) samples[i] * samples[i];

    // Example: samples 0.5 and -0.5 over [0, 2) give sum 0.5, and sqrt(0.5 / 2) = 0.5.
    return to > from ? std::sqrt (sum / (double) (to - from)) : 0.0;
}

bool allFinite (const std::vector<float>& samples)
{
    // A single NaN or infinity fails the whole channel; an empty channel counts as finite.
    for (auto s : samples)
        if (! std::isfinite (s))
            return false;

    return true;
}
} // namespace SdkHost
