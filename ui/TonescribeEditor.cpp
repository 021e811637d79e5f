#include "TonescribeEditor.h"

#include "Fonts.h"
#include "ViewMath.h"

#include "plugin/TonescribeAudioProcessor.h"

#include <cmath>

namespace tonescribe
{
TonescribeEditor::TonescribeEditor (TonescribeAudioProcessor& owner) : juce::AudioProcessorEditor (owner), processor (owner)
{
    // Read first: setting the limits below resizes the window, which stores its scale.
    auto scale = view::limitWindowScale (processor.getViewState().windowScale);
    mainView = std::make_unique<TonescribeMainView> (owner);
    mainView->onScaleChosen = [this] (double scale) { setScale (scale); };
    addAndMakeVisible (*mainView);

    // Every size the host or a window manager can ask for keeps the design's proportions.
    setResizable (true, true);
    setResizeLimits (static_cast<int> (std::lround (view::kWindowWidth * view::kMinWindowScale)),
                     static_cast<int> (std::lround (view::kWindowHeight * view::kMinWindowScale)),
                     static_cast<int> (std::lround (view::kWindowWidth * view::kMaxWindowScale)),
                     static_cast<int> (std::lround (view::kWindowHeight * view::kMaxWindowScale)));
    getConstrainer()->setFixedAspectRatio (static_cast<double> (view::kWindowWidth) / view::kWindowHeight);

    if (const auto* display = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay())
        scale = view::fittingWindowScale (scale, display->userArea.getWidth(), display->userArea.getHeight());
    setScale (scale);

    // Fonts that name no typeface (the keyboard's labels) resolve through the default look-and-feel.
    getLookAndFeel().setDefaultSansSerifTypeface (EditorFonts::get().regular);
    mainView->setLookAndFeel (&lookAndFeel);
    tooltips.setLookAndFeel (&lookAndFeel);
}

TonescribeEditor::~TonescribeEditor()
{
    tooltips.setLookAndFeel (nullptr);
    mainView->setLookAndFeel (nullptr);
    mainView.reset();
}

void TonescribeEditor::setScale (double scale)
{
    scale = view::limitWindowScale (scale);
    setSize (static_cast<int> (std::lround (view::kWindowWidth * scale)),
             static_cast<int> (std::lround (view::kWindowHeight * scale)));
}

double TonescribeEditor::getScale() const noexcept
{
    return static_cast<double> (getWidth()) / view::kWindowWidth;
}

void TonescribeEditor::resized()
{
    // The main view keeps its design size and is drawn through a scale.
    const auto scale = view::limitWindowScale (getScale());
    mainView->setTransform (juce::AffineTransform::scale (static_cast<float> (scale)));
    mainView->setBounds (0, 0, view::kWindowWidth, view::kWindowHeight);
    processor.getViewState().windowScale = scale;
    mainView->getScaleMenu().refreshText();
}
} // namespace tonescribe
