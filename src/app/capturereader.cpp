/*
 * Reads a capture from a file or from bytes in memory, passing each packet the reader delivers to
 * takeCapturedPacket(), which gathers them in the caller's `contents`.
 */
#include "app/capturereader.h"

#include "formats/pcapfile.h"

namespace delayline {

bool readCapture(const char* path, CaptureContents& contents)
{
    return readPcapFile(path, [&contents](const CapturedPacket& packet) { takeCapturedPacket(packet, contents); });
}

bool readCaptureBytes(std::span<const unsigned char> bytes, const char* name, CaptureContents& contents)
{
    return readPcapBytes(bytes, name,
                         [&contents](const CapturedPacket& packet) { takeCapturedPacket(packet, contents); });
}

} // namespace delayline
