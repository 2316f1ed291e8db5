#include "formats/g192.h"

#include <cstdio>
#include <string>

#include "base/byteorder.h"
#include "base/fileio.h"
#include "base/prefetch.h"

namespace delayline {

namespace {

// Frames parsed before the list is reserved for an estimate of the rest.
constexpr size_t ESTIMATE_FRAMES = 64;
// How far ahead, in frames of the current frame's size, a header is fetched
// into the cache while this one is parsed: the walk waits on nothing else.
constexpr size_t PREFETCH_FRAMES = 16;

// The frames of `bytes`; a fault is reported through inputFault(source, ...).
bool walkG192(std::span<const unsigned char> bytes, FrameVector& frames, const FileBytes* source)
{
    const unsigned char* data = bytes.data();
    const size_t size = bytes.size();
    size_t pos = 0;
    const size_t first = frames.size();
    while (size - pos >= 2) {
        if (frames.size() == first + ESTIMATE_FRAMES) {
            // The rest of the input at the bytes per frame so far, and a little more than that,
            // so that a list that would have grown to twice the input's frames does not.
            size_t estimate = (size - pos) / (pos / ESTIMATE_FRAMES);
            frames.reserve(frames.size() + estimate + estimate / 16 + ESTIMATE_FRAMES);
        }
        if (getLe16(data + pos) != G192_SYNC_WORD)
            return inputFault(source, "Invalid input bitstream: wrong G192 sync word\n");
        pos += 2;
        if (size - pos < 2)
            return inputFault(source, "Premature end of input file: cannot read frame size\n");
        uint16_t nWords = getLe16(data + pos);
        size_t ahead = pos + PREFETCH_FRAMES * (4 + 2 * static_cast<size_t>(nWords));
        if (ahead < size)
            prefetchRead(data + ahead);
        pos += 2;
        if (nWords > MAX_FRAME_WORDS)
            return inputFault(source, "Frame is too large: size=" + std::to_string(nWords) + "\n");
        if (size - pos < 2 * static_cast<size_t>(nWords))
            return inputFault(source, "Premature end of input file: cannot read frame\n");
        frames.push_back(G192Frame{nWords, data + pos});
        pos += 2 * static_cast<size_t>(nWords);
    }
    return true;
}

// A bitstream opens with the sync word of its first frame.
FirstBytes judgeFirstBytes(std::span<const unsigned char> bytes)
{
    if (bytes.size() < 2)
        return FirstBytes::Undecided;
    return getLe16(bytes.data()) == G192_SYNC_WORD ? FirstBytes::Fit : FirstBytes::Unfit;
}

} // namespace

bool readG192File(const char* path, FileBytes& storage, FrameList& frameList)
{
    if (!loadFile(path, storage, "Failed to open G.192 input bitstream: %s\n",
                  "Failed to read G.192 input bitstream: %s\n",
                  {judgeFirstBytes, "Invalid input bitstream: wrong G192 sync word\n"}))
        return false;
    return walkG192File(storage, frameList);
}

bool walkG192File(const FileBytes& storage, FrameList& frameList)
{
    frameList.bytes = storage.bytes();
    // A header read from a file that changed under the walk is not the file's.
    return walkG192(frameList.bytes, frameList.frames, &storage) && inputUnchanged(storage);
}

bool parseG192(std::span<const unsigned char> bytes, FrameVector& frames)
{
    return walkG192(bytes, frames, nullptr);
}

} // namespace delayline
