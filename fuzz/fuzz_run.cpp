// The whole run of delayline on arbitrary bytes, split into nFramesPerPacket,
// offset, a profile and a bitstream. Its files go to a private folder. After
// every successful run the output and the trace must agree with the input:
//   - records stand in non-decreasing unsigned receive time;
//   - there are as many records as trace lines with a receive time;
//   - every record carries a frame of the input, unchanged, and the receive
//     time, sequence number and timestamp of that frame's trace line;
//   - the record sizes add up to the output's size.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/run.h"
#include "formats/g192.h"
#include "formats/rtpg192.h"
#include "formats/trace.h"

using namespace delayline;

namespace {

std::string folder;

void writeBytes(const std::string& path, const uint8_t* data, size_t size)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0)
        std::abort();
}

std::string readBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

struct Line {
    uint32_t seq, ts;
    int64_t rcv;
};

void check(bool condition)
{
    if (!condition)
        std::abort();
}

void checkRun(const uint8_t* bitstream, size_t bitstreamSize)
{
    FrameVector frames;
    check(parseG192({bitstream, bitstreamSize}, frames));

    std::istringstream trace(readBytes(folder + "/trace.txt"));
    std::string text;
    check(std::getline(trace, text) && text + "\n" == TRACE_HEADER);
    std::map<uint32_t, Line> lines; // by frameId
    size_t delivered = 0;
    while (std::getline(trace, text)) {
        unsigned frameId, seq, ts, size;
        long long rcv;
        check(std::sscanf(text.c_str(), "%u;%u;%u;%lld;%u", &frameId, &seq, &ts, &rcv, &size) == 5);
        check(frameId < frames.size() && frames[frameId].nWords / 8 == size && frames[frameId].nWords != 0);
        lines[frameId] = Line{seq, ts, rcv};
        delivered += rcv != -1;
    }

    std::string output = readBytes(folder + "/out.rtp");
    const unsigned char* p = reinterpret_cast<const unsigned char*>(output.data());
    size_t pos = 0, records = 0;
    uint32_t lastRcvTime = 0;
    while (pos < output.size()) {
        check(output.size() - pos >= RECORD_HEAD_BYTES);
        RecordHead head = decodeRecordHead(p + pos);
        check(recordHeadIsSound(head));
        check(records == 0 || head.rcvTime >= lastRcvTime);
        lastRcvTime = head.rcvTime;
        uint32_t frameId = head.rtpTs / 20; // inputs this small never wrap the timestamp
        check(frameId < frames.size() && lines.count(frameId) == 1);
        const Line& line = lines[frameId];
        check(line.rcv == static_cast<int64_t>(head.rcvTime) && line.seq == head.rtpSeqNo && line.ts == head.rtpTs);
        const G192Frame& frame = frames[frameId];
        size_t wordBytes = 2 * static_cast<size_t>(head.nWords);
        check(head.nWords == frame.nWords && output.size() - pos - RECORD_HEAD_BYTES >= wordBytes &&
              std::memcmp(p + pos + RECORD_HEAD_BYTES, frame.words, wordBytes) == 0);
        pos += RECORD_HEAD_BYTES + wordBytes;
        ++records;
    }
    check(pos == output.size() && records == delivered);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/fuzz_run-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr)
        std::abort();
    folder = pattern;
    std::atexit([] {
        for (const char* name : {"/profile.txt", "/in.g192", "/trace.txt", "/out.rtp"})
            unlink((folder + name).c_str());
        rmdir(folder.c_str());
    });
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // Byte 0: nFramesPerPacket (mostly 1 or 2); bytes 1-4: offset; byte 5:
    // the profile's length; then the profile; the rest is the bitstream.
    if (size < 6)
        return 0;
    int32_t n = data[0] % 8 == 7 ? static_cast<int8_t>(data[0]) : 1 + data[0] % 2;
    int32_t offset = static_cast<int32_t>(data[1] | (data[2] << 8) | (data[3] << 16) | (static_cast<uint32_t>(data[4]) << 24));
    size_t profileSize = data[5];
    if (size - 6 < profileSize)
        return 0;
    const uint8_t* profile = data + 6;
    const uint8_t* bitstream = profile + profileSize;
    size_t bitstreamSize = size - 6 - profileSize;

    writeBytes(folder + "/profile.txt", profile, profileSize);
    writeBytes(folder + "/in.g192", bitstream, bitstreamSize);
    unlink((folder + "/trace.txt").c_str());
    unlink((folder + "/out.rtp").c_str());

    std::vector<std::string> args{"delayline", folder + "/profile.txt", folder + "/in.g192", folder + "/out.rtp",
                                  folder + "/trace.txt", std::to_string(n), std::to_string(offset)};
    std::vector<const char*> argv;
    for (const std::string& arg : args)
        argv.push_back(arg.c_str());
    RunSettings settings;
    if (!parseCommandLine(static_cast<int>(argv.size()), argv.data(), settings))
        return 0;
    if (runSimulation(settings) == 0)
        checkRun(bitstream, bitstreamSize);
    return 0;
}
