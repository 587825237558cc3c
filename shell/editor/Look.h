#pragma once
// The shell editor's small drawing vocabulary: the palette, the embedded
// JetBrains Mono faces behind uiFont, the shared look-and-feel that JUCE's
// own components (text fields, scroll bars, call-out boxes) draw with, the
// rounded text button Pill, and the text helpers every window piece uses.
// The machine's own editor has its own palette and fonts and uses none of it.
//
// Message thread. sharedLook() and the typeface statics are safe from any
// thread all the same; the palette and the notice exist from static
// initialisation to exit.

#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>

namespace orvik
{
	namespace palette
	{
		inline const juce::Colour background{ 0xff1a1b26 };
		inline const juce::Colour panel{ 0xff16161e };
		inline const juce::Colour raised{ 0xff292e42 };
		inline const juce::Colour selection{ 0xff33467c };
		inline const juce::Colour text{ 0xffc0caf5 };
		inline const juce::Colour textDim{ 0xffa9b1d6 };
		inline const juce::Colour textFaint{ 0xff737aa2 };
		inline const juce::Colour border{ 0x73565f89 };
		inline const juce::Colour accent{ 0xff7aa2f7 };
		inline const juce::Colour accentLight{ 0xffa9c1ff };
		inline const juce::Colour onAccent{ 0xff16161e };
		inline const juce::Colour amber{ 0xffe0af68 };
		inline const juce::Colour green{ 0xff9ece6a };
	}

	extern const juce::String trademarkNotice;

	// JetBrains Mono Regular or Bold with an em of `height` pixels (a
	// monospaced character is 0.6 em wide). JUCE 7 on Linux has no point
	// height that means the em: its withPointHeight makes the ascent the
	// given size, so the font height is set from the face's own metrics.
	juce::Font uiFont(float height, bool bold = false);

	// Width of a text in a font, as JUCE lays it out.
	float textWidth(const juce::Font& font, const juce::String& text);

	// A pill's natural width: its text width rounded up plus 2.4 font heights.
	int pillWidth(const juce::String& text, float fontHeight, bool bold);

	// The upper-case small heading of the machine picker.
	void drawLabel(juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area, juce::Colour colour);

	// One wrapped paragraph in one font and colour; its height is the layout's.
	juce::TextLayout layoutParagraph(const juce::String& text, const juce::Font& font, juce::Colour colour, float width);

	// A path as the editor shows it: below the home folder as "~/...".
	juce::String displayPath(const juce::File& file);

	class OrvikLook : public juce::LookAndFeel_V4
	{
	public:
		OrvikLook();

		juce::Typeface::Ptr getTypefaceForFont(const juce::Font& font) override;
		void fillTextEditorBackground(juce::Graphics& g, int width, int height, juce::TextEditor& editor) override;
		void drawTextEditorOutline(juce::Graphics&, int, int, juce::TextEditor&) override {}
		void drawCallOutBoxBackground(juce::CallOutBox& box, juce::Graphics& g, const juce::Path& path, juce::Image& cache) override;
		int getCallOutBoxBorderSize(const juce::CallOutBox&) override { return 18; }
	};

	// The one live look; made again after the last holder let go.
	std::shared_ptr<OrvikLook> sharedLook();

	// The rounded text button of every window piece.
	class Pill : public juce::Button
	{
	public:
		enum Style
		{
			plain = 0,
			filled = 1,
			tinted = 2
		};

		explicit Pill(const juce::String& label, int pillStyle = plain, juce::Colour pillColour = palette::accent, float height = 12.0f);

		void paintButton(juce::Graphics& g, bool highlighted, bool down) override;

		// The natural width of this pill's current text.
		int naturalWidth() const { return pillWidth(getButtonText(), fontHeight, style == filled); }

		int style = plain;
		juce::Colour colour = palette::accent;
		float fontHeight = 12.0f;
	};
}
