#include "app/capturereader.h"

#include "formats/pcapfile.h"

bool readCapture(const char* path, CaptureContents& contents)
{
    return readPcapFile(path, [&contents](const CapturedPacket& packet) { takeCapturedPacket(packet, contents); });
}

bool readCaptureBytes(const unsigned char* data, size_t size, const char* name, CaptureContents& contents)
{
    return readPcapBytes(std::span<const unsigned char>(data, size), name,
                         [&contents](const CapturedPacket& packet) { takeCapturedPacket(packet, contents); });
}
