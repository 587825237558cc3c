#pragma once
// Finds a machine's artwork in the user's ROM folder: the base panel drawing
// (loose anywhere below the folder, or in a zip named after the drawing's
// stem) and one picture per brand-mark place (in artwork/<stem>/, then in
// artwork/<stem>.zip, then loose anywhere, named <prefix>-<place>). It copies
// what it found into a RomSet, words the outcome as one status line, and
// fingerprints it so that a rescan can tell whether anything changed. It also
// deletes a machine's untouched note file. Turning the bytes into outlines
// and pictures is shell/Artwork.h.
//
// The folder is the user's and untrusted: only regular files are read (a
// FIFO is never opened), no file or zip entry over maxArtworkFileSize is
// read (a zip entry's declared size is checked first, and no more than one
// byte past the limit is ever inflated), no zip of maxZipSize or more is
// opened, as in the ROM scan, and listings are sorted before a
// pick so the directory order decides nothing.
//
// Free functions without state: every call looks at the file system afresh,
// synchronously on the caller's thread (the message thread).

#include "shell/MachineInfo.h"
#include "shell/SvgInput.h"

#include <vector>

namespace orvik
{
	// One found place file.
	struct ArtworkFile
	{
		juce::String id;              // the place id
		juce::MemoryBlock data;       // never empty
		juce::String where;           // relative to the ROM folder; a zip entry as zip + "/" + entry
		juce::File file;              // empty when the bytes came from a zip entry
	};

	struct ArtworkFiles
	{
		juce::MemoryBlock baseData;   // the chosen base drawing; empty when none
		juce::String baseWhere;
		std::vector<ArtworkFile> places;   // in the order of ArtworkInfo::places; only found ones
	};

	// romFolder / "artwork" / stem of info.file; neither checked nor created.
	juce::File artworkFolder(const juce::File& romFolder, const ArtworkInfo& info);

	// An SVG document with at least one named element (a named group counts
	// only when it holds an element).
	bool isUsableSvg(const void* data, size_t size);

	ArtworkFiles findArtwork(const juce::File& romFolder, const ArtworkInfo& info);

	// Stores the found bytes in `set` under info.file and "artwork/" + place id
	// (with empty sources), replacing entries of those keys.
	void addArtwork(RomSet& set, const ArtworkInfo& info, const ArtworkFiles& found);

	// Deletes romFolder / info.file when it still holds exactly the machine's
	// template text (with "\n" line endings).
	void removeArtworkTemplate(const juce::File& romFolder, const ArtworkInfo& info);

	// The one line that tells the user what was found.
	juce::String artworkStatus(const ArtworkInfo& info, const ArtworkFiles& found);

	// One line per found file ("where sha1"), the base drawing's always first.
	juce::String artworkFingerprint(const ArtworkFiles& found);

	// info.templateText as text: each byte one character, "\r\n" as "\n".
	juce::String artworkTemplate(const ArtworkInfo& info);
}
