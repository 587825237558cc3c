/*
 * Turns a set's drawings and pictures into named items, and paints the pictures. loadArtwork
 * starts from the outlines that loadPanelOutlines finds in the base SVG, then lets each picture
 * that loads take the place of the outlines with its key. loadPicture tells PNG from SVG; both
 * ways end in a Picture whose bounds enclose what is visible, held as a chain of shrinking images
 * or as a vector drawable. Input that can't be read gives null or an empty result, and loading
 * goes on without it.
 */
#include "shell/Artwork.h"

#include "shell/MachineInfo.h"
#include "shell/SvgInput.h"

#include <png.h>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace orvik
{
	// Picks the smallest level that is still at least as wide as the target, relying on levels
	// running from large to small. With widths 400, 200 and 100, a target of 150 gives index 1, a
	// target of 500 gives 0 and a target of 50 gives 2. An empty list also gives 0, so callers
	// must check for that before indexing.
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

		// One scale for both axes keeps the proportions, and the spare room is split evenly.
		// Bounds of 200 by 100 in a box of 100 by 100 give s = 0.5 and 25 units free above and
		// below. Subtracting cx * s and cy * s brings bounds that don't start at the origin to the
		// right place.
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

		// The level is chosen by physical pixels, so a high-density display gets a larger one than
		// the logical size suggests.
		const float target = std::abs(s) * cw * g.getInternalContext().getPhysicalPixelScaleFactor();
		const juce::Image& level = levels[levelFor(target)];
		if (!level.isValid() || g.isClipEmpty())
			return;

		juce::Graphics::ScopedSaveState saved(g);
		g.setImageResamplingQuality(juce::Graphics::highResamplingQuality);
		// Each level is first stretched to the size of bounds, so all of them land on the same
		// rectangle. The axes are scaled separately because halving rounds down: a side of 101
		// becomes 50.
		g.drawImageTransformed(level,
			juce::AffineTransform::scale(cw / (float) level.getWidth(), ch / (float) level.getHeight()).followedBy(fit));
	}

	// ---- loading ------------------------------------------------------------------

	namespace
	{
		bool isFinite(juce::Rectangle<float> r)
		{
			return std::isfinite(r.getX()) && std::isfinite(r.getY()) && std::isfinite(r.getWidth()) && std::isfinite(r.getHeight());
		}

		bool isDrawn(juce::Rectangle<float> r)
		{
			return isFinite(r) && r.getWidth() > 0.0f && r.getHeight() > 0.0f;
		}

		// Grows a box on every side; width and height stay at 0 or more.
		juce::Rectangle<float> widened(juce::Rectangle<float> r, float dx, float dy)
		{
			return { r.getX() - dx, r.getY() - dy, std::max(0.0f, r.getWidth() + 2.0f * dx), std::max(0.0f, r.getHeight() + 2.0f * dy) };
		}

		// A path of bare moves and closes has nothing to outline and doesn't count.
		bool hasSegment(const juce::Path& path)
		{
			for (juce::Path::Iterator it(path); it.next();)
				if (it.elementType == juce::Path::Iterator::lineTo || it.elementType == juce::Path::Iterator::quadraticTo
					|| it.elementType == juce::Path::Iterator::cubicTo)
					return true;
			return false;
		}

		// In the coordinates of the drawable's parent: its own transform applied,
		// those of the groups around it not.
		juce::Path outlineOf(const juce::Drawable& drawable)
		{
			const auto* group = dynamic_cast<const juce::DrawableComposite*>(&drawable);
			if (group == nullptr)
				return drawable.getOutlineAsPath();

			juce::Path outline;
			outline.setUsingNonZeroWinding(true);
			bool evenOdd = false;
			for (auto* child : group->getChildren())
				if (const auto* inner = dynamic_cast<const juce::Drawable*>(child))
				{
					const auto part = outlineOf(*inner);
					// A path has one winding rule for all its parts, so a single even-odd child
					// makes the whole group even-odd.
					evenOdd = evenOdd || !part.isUsingNonZeroWinding();
					outline.addPath(part);
				}
			outline.setUsingNonZeroWinding(!evenOdd);
			outline.applyTransform(group->getTransform());
			return outline;
		}

		void collectOutlines(const juce::Component& parent, std::vector<Artwork>& items)
		{
			for (auto* child : parent.getChildren())
			{
				const auto* drawable = dynamic_cast<const juce::Drawable*>(child);
				if (drawable == nullptr)
					continue;
				if (const auto id = drawable->getComponentID(); id.isNotEmpty())
				{
					auto outline = outlineOf(*drawable);
					if (hasSegment(outline))
						items.push_back({ id, std::move(outline), nullptr });
				}
				// The search also goes into named items, so an id inside a named group gives an
				// entry of its own, after the group's.
				collectOutlines(*drawable, items);
			}
		}

		uint32_t bigEndian32(const uint8_t* p)
		{
			return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
		}

		// Decodes with libpng's own simplified reader rather than
		// juce::PNGImageFormat: JUCE 7's error callback returns into libpng
		// instead of jumping out, so against the system's libpng any damaged PNG
		// (a truncated file, a bad chunk) crashes the process. The simplified
		// reader keeps its error jump inside libpng and reports a failure.
		juce::Image decodePng(const uint8_t* bytes, size_t size)
		{
			static_assert(juce::PixelARGB::indexB == 0 && juce::PixelARGB::indexG == 1 && juce::PixelARGB::indexR == 2
							  && juce::PixelARGB::indexA == 3,
				"JUCE's ARGB pixels are B, G, R, A in memory here");

			png_image png;
			std::memset(&png, 0, sizeof(png));
			png.version = PNG_IMAGE_VERSION;
			if (png_image_begin_read_from_memory(&png, bytes, size) == 0)
				return {};
			// Set after the header is read, because that call fills in the file's own format. This
			// asks libpng to convert whatever the file holds to four 8-bit channels.
			png.format = PNG_FORMAT_BGRA;
			if (png.width < 1 || png.width > maxPictureSide || png.height < 1 || png.height > maxPictureSide)
			{
				// The read state is still allocated when the finishing call is not reached, so it
				// must be released here.
				png_image_free(&png);
				return {};
			}

			juce::Image image(juce::Image::ARGB, (int) png.width, (int) png.height, false, juce::SoftwareImageType());
			const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readWrite);
			if (png_image_finish_read(&png, nullptr, pixels.data, pixels.lineStride, nullptr) == 0)
			{
				png_image_free(&png);
				return {};
			}
			// JUCE's ARGB images hold premultiplied colours.
			for (int y = 0; y < pixels.height; ++y)
			{
				auto* row = reinterpret_cast<juce::PixelARGB*>(pixels.getLinePointer(y));
				for (int x = 0; x < pixels.width; ++x)
					row[x].premultiply();
			}
			return image;
		}

		// Needs at least 24 bytes, which loadPicture checks. The size fields follow the 8-byte
		// signature and the chunk's length and type, at 16 and 20. This early test spares the
		// decoder an oversized picture; decodePng tests again with the size libpng has parsed.
		std::shared_ptr<Picture> loadPng(const uint8_t* bytes, size_t size)
		{
			const uint32_t width = bigEndian32(bytes + 16), height = bigEndian32(bytes + 20);
			if (width < 1 || width > maxPictureSide || height < 1 || height > maxPictureSide)
				return nullptr;

			auto image = decodePng(bytes, size);
			if (!image.isValid())
				return nullptr;

			const auto visible = opaqueBounds(image);
			if (visible.isEmpty())
				return nullptr;

			auto picture = std::make_shared<Picture>();
			// A copy, not a view: the uncropped pixels go with `image`.
			picture->levels.push_back(image.getClippedImage(visible).createCopy());
			image = {};
			picture->bounds = { 0.0f, 0.0f, (float) visible.getWidth(), (float) visible.getHeight() };
			// Each level halves the one before while it is at least 32 wide and 8 high. A crop of
			// 100 by 20 gives 50 by 10, then 25 by 5, and stops there.
			while (picture->levels.back().getWidth() >= 32 && picture->levels.back().getHeight() >= 8)
			{
				const auto& last = picture->levels.back();
				// Finished before the push, which may reallocate the vector and leave last
				// dangling.
				auto half = last.rescaled(last.getWidth() / 2, last.getHeight() / 2, juce::Graphics::highResamplingQuality);
				picture->levels.push_back(std::move(half));
			}
			return picture;
		}

		std::shared_ptr<Picture> loadSvg(const void* data, size_t size)
		{
			const auto root = parseSvg(data, size);
			if (root == nullptr)
				return nullptr;
			auto drawable = juce::Drawable::createFromSVG(*root);
			if (drawable == nullptr)
				return nullptr;

			// NaN would pass a test for "0 or less", so every measure must be finite.
			const auto area = drawable->getDrawableBounds().transformedBy(drawable->getTransform());
			if (!isDrawn(area))
				return nullptr;
			// The visible extent is measured by rendering twice. The first pass covers the
			// geometric bounds with a margin of 5 percent on each side, so paint slightly outside
			// them is still found.
			const auto first = drawnBounds(*drawable, widened(area, area.getWidth() * 0.05f, area.getHeight() * 0.05f), 1024);
			if (!isDrawn(first))
				return nullptr;
			// The size of one pixel of the first pass, whose longest side is 1.1 times that of
			// area: for 100 units, 110 / 1024, or about 0.11. The second pass adds two such pixels
			// on each side, so that the first one's rounding can't cut an edge, and measures the
			// smaller area more finely.
			const float pixel = std::max(area.getWidth(), area.getHeight()) * 1.1f / 1024.0f;
			const auto bounds = drawnBounds(*drawable, widened(first, 2.0f * pixel, 2.0f * pixel), 2048);
			if (!isDrawn(bounds))
				return nullptr;

			auto picture = std::make_shared<Picture>();
			picture->drawable = std::move(drawable);
			picture->bounds = bounds;
			return picture;
		}
	}

	std::vector<Artwork> loadArtwork(const RomSet& set, const ArtworkInfo& info)
	{
		const auto base = set.files.find(info.file);
		auto items = loadPanelOutlines(base != set.files.end() ? &base->second : nullptr);

		for (const auto& place : info.places)
		{
			const auto file = set.files.find("artwork/" + place.id);
			if (file == set.files.end())
				continue;
			auto picture = loadPicture(file->second.getData(), file->second.getSize());
			if (picture == nullptr)
				continue;
			// Done only once the picture has loaded, so a damaged file leaves the outline in
			// place. If two places share a key, the later picture wins.
			items.erase(std::remove_if(items.begin(), items.end(), [&](const Artwork& item) { return item.name == place.key; }), items.end());
			items.push_back({ place.key, juce::Path(), std::move(picture) });
		}
		return items;
	}

	std::vector<Artwork> loadPanelOutlines(const juce::MemoryBlock* data)
	{
		std::vector<Artwork> items;
		if (data == nullptr || data->isEmpty())
			return items;
		auto root = parseSvg(data->getData(), data->getSize());
		if (root == nullptr)
			return items;
		// Without a viewport the drawing keeps its own user units (millimetres
		// for a drawing made to the panel's measures).
		for (const char* attribute : { "width", "height", "viewBox" })
			root->removeAttribute(attribute);
		const auto drawable = juce::Drawable::createFromSVG(*root);
		if (drawable != nullptr)
			collectOutlines(*drawable, items);
		return items;
	}

	std::shared_ptr<Picture> loadPicture(const void* data, size_t size)
	{
		static constexpr uint8_t signature[8] = { 0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a };
		if (data == nullptr || size == 0)
			return nullptr;
		const auto* bytes = static_cast<const uint8_t*>(data);
		// The length test covers the header fields that loadPng reads unchecked. Anything else, a
		// shorter PNG included, is tried as SVG.
		if (size >= 25 && std::equal(signature, signature + 8, bytes))
			return loadPng(bytes, size);
		return loadSvg(data, size);
	}

	// The smallest rectangle around all pixels whose alpha isn't zero, however faint. Without an
	// alpha channel the whole image counts; an invalid or fully transparent one gives an empty
	// rectangle.
	juce::Rectangle<int> opaqueBounds(const juce::Image& image)
	{
		if (!image.isValid())
			return {};
		const int w = image.getWidth(), h = image.getHeight();
		if (image.getFormat() == juce::Image::RGB)
			return { 0, 0, w, h };

		int alphaOffset;
		if (image.getFormat() == juce::Image::SingleChannel)
			alphaOffset = 0;
		else if (image.getFormat() == juce::Image::ARGB)
			alphaOffset = juce::PixelARGB::indexA;
		else
			return {};

		const juce::Image::BitmapData pixels(image, juce::Image::BitmapData::readOnly);
		// Starts inside out, so the first hit sets all four edges and right stays at -1 if there
		// is none.
		int left = w, top = h, right = -1, bottom = -1;
		for (int y = 0; y < h; ++y)
		{
			const auto* row = pixels.getLinePointer(y);
			for (int x = 0; x < w; ++x)
				if (row[x * pixels.pixelStride + alphaOffset] != 0)
				{
					left = std::min(left, x);
					right = std::max(right, x);
					top = std::min(top, y);
					bottom = y;
				}
		}
		if (right < 0)
			return {};
		// Both edges are inclusive, hence the 1: columns 2 to 5 make a width of 4.
		return { left, top, right - left + 1, bottom - top + 1 };
	}

	// Renders the area with its longest side at the given resolution and maps the painted pixels
	// back to the drawing's units. An area of 200 by 50 at 1024 gives s = 5.12 and an image of
	// 1024 by 256, where column 512 lies 100 units from the left. The result is exact only to one
	// pixel, 1 / s.
	juce::Rectangle<float> drawnBounds(const juce::Drawable& drawable, juce::Rectangle<float> area, int resolution)
	{
		const float longest = std::max(area.getWidth(), area.getHeight());
		if (!isFinite(area) || !(longest > 0.0f) || resolution <= 0)
			return {};
		const float s = (float) resolution / longest;
		// At least one pixel, since a very thin area could otherwise give an image without a side.
		const int w = std::max(1, (int) std::ceil(area.getWidth() * s));
		const int h = std::max(1, (int) std::ceil(area.getHeight() * s));

		// Cleared to transparent, because opaqueBounds would count leftover alpha as paint.
		juce::Image image(juce::Image::ARGB, w, h, true, juce::SoftwareImageType());
		{
			juce::Graphics g(image);
			drawable.draw(g, 1.0f, juce::AffineTransform::translation(-area.getX(), -area.getY()).scaled(s));
		}
		const auto b = opaqueBounds(image);
		if (b.isEmpty())
			return {};
		return { area.getX() + (float) b.getX() / s, area.getY() + (float) b.getY() / s, (float) b.getWidth() / s, (float) b.getHeight() / s };
	}
}
