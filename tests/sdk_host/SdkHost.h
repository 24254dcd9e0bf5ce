// A small VST3 host written directly on Steinberg's SDK (no JUCE), so the module is seen exactly
// as a host that is not built on JUCE sees it.
#pragma once

#include "public.sdk/source/common/memorystream.h"
#include "public.sdk/source/vst/hosting/eventlist.h"
#include "public.sdk/source/vst/hosting/hostclasses.h"
#include "public.sdk/source/vst/hosting/module.h"
#include "public.sdk/source/vst/hosting/parameterchanges.h"
#include "pluginterfaces/gui/iplugview.h"
#include "pluginterfaces/vst/ivstaudioprocessor.h"
#include "pluginterfaces/vst/ivstcomponent.h"
#include "pluginterfaces/vst/ivsteditcontroller.h"
#include "pluginterfaces/vst/ivstmidicontrollers.h"
#include "pluginterfaces/vst/ivstmessage.h"

#include <memory>
#include <string>
#include <vector>

namespace SdkHost
{
using Steinberg::IPtr;
namespace Vst = Steinberg::Vst;

/** One loaded module with one plug-in instance: its component, processor and edit controller,
    initialised and connected as a host does. */
class Instance
{
public:
    /** Loads the bundle and creates the instance; error() tells why when it failed. */
    explicit Instance (const std::string& bundlePath);
    ~Instance();

    bool isValid() const { return component != nullptr && processor != nullptr && controller != nullptr; }
    const std::string& error() const { return errorText; }

    /** setupProcessing with 32-bit samples in real-time mode. */
    bool setup (double sampleRate, int maxBlockSize);
    bool setActive (bool active);

    /** Processes one block of numSamples into the two output channels, with these events and
        parameter changes (both may be empty); answers process()'s result. */
    Steinberg::tresult process (int numSamples, const std::vector<Vst::Event>& events,
                                const std::vector<std::pair<Vst::ParamID, double>>& changes);

    /** As process(), but the process data claims claimedSamples while the output channels hold
        bufferSamples, each filled with fillValue first (a broken host's block). */
    Steinberg::tresult processClaiming (int claimedSamples, int bufferSamples, float fillValue,
                                        const std::vector<Vst::Event>& events,
                                        const std::vector<std::pair<Vst::ParamID, double>>& changes);

    /** The output of the last process() call, per channel. */
    std::vector<std::vector<float>> output { 2 };

    /** Called with true just before the plug-in's process() and with false just after it, so
        that a case can look at what happens inside it alone. */
    void (*aroundProcess) (bool entering) = nullptr;

    //==============================================================================
    /** The automatable parameters the host lists (the hidden MIDI-controller ones left out). */
    std::vector<Vst::ParameterInfo> automatableParameters() const;
    /** The host's bypass parameter, or kNoParamId. */
    Vst::ParamID bypassParameter() const;

    std::string valueText (Vst::ParamID id, double normalised) const;
    /** The normalised value the plug-in reads from a typed text; -1 when it refuses the text. */
    double valueForText (Vst::ParamID id, const std::string& text) const;

    /** Sets a parameter as a host does: on the controller and in the next block's changes. */
    void setParameter (Vst::ParamID id, double normalised);
    double parameter (Vst::ParamID id) const;

    std::vector<char> getState() const;
    /** Hands a state to the component and then to the controller, as a host restoring a project. */
    Steinberg::tresult setState (const std::vector<char>& bytes);

    IPtr<Steinberg::IPlugView> createView (const char* name);

    /** The controller's IMidiMapping answer for a bus, channel and controller number;
        kNotImplemented when the controller offers no MIDI mapping. */
    Steinberg::tresult midiControllerAssignment (Steinberg::int32 bus, Steinberg::int16 channel,
                                                 Vst::CtrlNumber controller, Vst::ParamID& id) const;

    /** Note events on a MIDI channel counted from 0, as VST3 counts them. */
    static Vst::Event noteOn (int note, float velocity, int sampleOffset = 0, int channel = 0);
    static Vst::Event noteOff (int note, int sampleOffset = 0, int channel = 0);

private:
    VST3::Hosting::Module::Ptr module;
    Vst::HostApplication hostContext;
    IPtr<Vst::IComponent> component;
    IPtr<Vst::IAudioProcessor> processor;
    IPtr<Vst::IEditController> controller;
    IPtr<Vst::IConnectionPoint> componentConnection, controllerConnection;
    std::vector<std::pair<Vst::ParamID, double>> pendingChanges;
    std::string errorText;
};

/** Root mean square of samples [from, to) of a channel. */
double rms (const std::vector<float>& samples, size_t from, size_t to);
bool allFinite (const std::vector<float>& samples);
} // namespace SdkHost
