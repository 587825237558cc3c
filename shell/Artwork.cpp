#include "shell/Artwork.h"

#include <cmath>

namespace orvik
{
	size_t Picture::levelFor(float targetWidth) const
	{
		for (size_t i = 0; i + 1 < levels.size(); ++i)
			if ((float) levels[i + 1].getWidth() < targetWidth)
				return i;
		return levels.empty() ? 0 : levels.size() - 1;
	}

	void Picture::draw(juce::Graphics& g, juce::Rectangle<float> box) const
	{
		const float cx = bounds.getX(), cy = bounds.getY();
		const float cw = bounds.getWidth(), ch = bounds.getHeight();
		if (cw <= 0.0f || ch <= 0.0f || box.getWidth() <= 0.0f || box.getHeight() <= 0.0f)
			return;

		const float s = std::min(box.getWidth() / cw, box.getHeight() / ch);
		const auto fit = juce::AffineTransform::scale(s).translated(
			box.getX() + (box.getWidth() - cw * s) / 2.0f - cx * s,
			box.getY() + (box.getHeight() - ch * s) / 2.0f - cy * s);

		if (drawable != nullptr)
		{
			drawable->draw(g, 1.0f, fit);
			return;
		}
		if (levels.empty())
			return;

		const float target = std::abs(s) * cw * g.getInternalContext().getPhysicalPixelScaleFactor();
		const juce::Image& level = levels[levelFor(target)];
		if (!level.isValid() || g.isClipEmpty())
			return;

		juce::Graphics::ScopedSaveState saved(g);
		g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
		g.drawImageTransformed(level,
			juce::AffineTransform::scale(cw / (float) level.getWidth(), ch / (float) level.getHeight()).followedBy(fit));
	}
}
