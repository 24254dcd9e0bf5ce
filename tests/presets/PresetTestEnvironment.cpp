/*
 * Keeps the framework's GUI initialiser alive for the whole test run.
 */
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

namespace
{
// The parameter state's timer needs the framework's message system.
class JuceEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

// Registered during static initialisation, and gtest owns the environment.
[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new JuceEnvironment());
}
