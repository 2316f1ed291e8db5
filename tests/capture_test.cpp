// delayline-capture export, end to end: a run with losses, reordering, two
// frames per packet and a sequence-number wrap, exported and read back by
// tshark field by field; and every bad input and option.
#include <gtest/gtest.h>

#include <pcap/pcap.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "formats/pcapfile.h"
#include "base/byteorder.h"
#include "net/udp.h"
#include "testutil.h"

using namespace delayline;

namespace {

// Both tools must be on the PATH: the field-by-field test reads with tshark and makes its pcapng
// copy with editcap. Tests that ask this first skip themselves when the answer is no, while the
// libpcap test covers the packets without either tool.
bool haveTshark()
{
    return runProgram("/bin/sh", {"-c", "command -v tshark && command -v editcap"}).status == 0;
}

RunResult capture(const std::vector<std::string>& args)
{
    return runProgram(DELAYLINE_CAPTURE_BIN, args);
}

// tshark with the arguments, its banner about running as root dropped.
RunResult tshark(const std::vector<std::string>& args)
{
    // With `sh -c`, the word after the script becomes $0, so the extra "tshark" fills that place
    // and the caller's arguments start at $1. "$@" then hands them on one by one, so paths and
    // display filters with spaces need no quoting. Error text is dropped as well as the banner, so
    // a failing tshark shows only in its status or in missing output.
    std::vector<std::string> shellArgs{"-c", "exec tshark \"$@\" 2>/dev/null", "tshark"};
    shellArgs.insert(shellArgs.end(), args.begin(), args.end());
    return runProgram("/bin/sh", shellArgs);
}

// One packet of an RTP/G.192 file: consecutive records with the same
// sequence number and receive time.
struct Packet {
    // Both are in milliseconds: expectedFields splits rcvTime by 1000 into seconds and a fraction,
    // and multiplies ts by the clock rate's units per millisecond.
    uint32_t rcvTime, ts;
    uint16_t seq;
    std::string payload; // the frames in G.192 framing
};

// Reads four bytes, low byte first, so `at + 3` must lie inside the string. The casts to unsigned
// char keep a byte of 0x80 or more from being sign-extended over the others, and the top byte is
// widened to uint32_t so that its shift by 24 does not run into the sign bit of an int.
uint32_t le32At(const std::string& s, size_t at)
{
    return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8 |
           static_cast<unsigned char>(s[at + 2]) << 16 | static_cast<uint32_t>(static_cast<unsigned char>(s[at + 3])) << 24;
}

// Walks the records by their own length and joins those of one packet. It expects a whole,
// well-formed file, such as the simulator writes, and checks neither sync words nor sizes. The
// result keeps the order of the file, which is the order of arrival and not of sequence numbers.
std::vector<Packet> packetsOf(const std::string& file)
{
    std::vector<Packet> packets;
    for (size_t at = 0; at < file.size();) {
        // The size field is 14 more than the frame's count of 16-bit words. A 3-word frame has 17
        // here and takes 24 + 2 * 3 = 30 bytes in the file. The fields before the RTP header are
        // little-endian, while seq and ts below are big-endian as in any RTP header.
        uint32_t nWords = le32At(file, at) - 14;
        uint32_t rcv = le32At(file, at + 4);
        uint16_t seq = static_cast<uint16_t>(static_cast<unsigned char>(file[at + 10]) << 8 |
                                             static_cast<unsigned char>(file[at + 11]));
        uint32_t ts = static_cast<uint32_t>(static_cast<unsigned char>(file[at + 12])) << 24 |
                      static_cast<unsigned char>(file[at + 13]) << 16 | static_cast<unsigned char>(file[at + 14]) << 8 |
                      static_cast<unsigned char>(file[at + 15]);
        std::string frame = file.substr(at + 20, 4 + 2 * nWords);
        // Only the packet before is compared, so after the wrap a sequence number used a second
        // time, 65536 slots later, starts a new packet. A joined packet keeps the timestamp of its
        // first frame, which is the one an RTP header carries.
        if (!packets.empty() && packets.back().seq == seq && packets.back().rcvTime == rcv)
            packets.back().payload += frame;
        else
            packets.push_back(Packet{rcv, ts, seq, frame});
        at += 24 + 2 * nWords;
    }
    return packets;
}

// The ones' complement sum of 16-bit big-endian words (RFC 1071), computed
// here on its own: a header with a correct checksum sums to 0xFFFF.
uint32_t internetSum(const unsigned char* data, size_t size, uint32_t sum = 0)
{
    // An odd last byte counts as the high half of a word whose low half is zero. `sum` lets a
    // caller carry on from an earlier piece, which works only if that piece had an even length, as
    // the 12-byte pseudo-header has.
    for (size_t k = 0; k < size; k += 2)
        sum += static_cast<uint32_t>(data[k]) << 8 | (k + 1 < size ? data[k + 1] : 0);
    // Adds the carries back into the low 16 bits until none is left: 0xFFFF + 0xFFFF = 0x1FFFE
    // becomes 0xFFFE + 1 = 0xFFFF.
    while (sum >> 16 != 0)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return sum;
}

std::string hex(const std::string& bytes)
{
    std::string text;
    char two[3];
    // The loop variable is unsigned so that a byte such as 0x80 prints as "80" and not as a
    // sign-extended "ffffff80". The result has lowercase digits and no separators, the form in
    // which it is compared with tshark's rtp.payload.
    for (unsigned char c : bytes) {
        std::snprintf(two, sizeof two, "%02x", c);
        text += two;
    }
    return text;
}

// The lines tshark prints for these packets with the fields of FIELDS.
std::string expectedFields(const std::vector<Packet>& packets, uint32_t start, uint32_t clockRate, int pt,
                           uint32_t ssrc)
{
    std::string text;
    // Holds only the fields of bounded length. The payload is appended as a string, since its
    // length depends on the frames.
    char line[160];
    for (size_t k = 0; k < packets.size(); ++k) {
        const Packet& p = packets[k];
        // The time has nine decimals, so the milliseconds are followed by six zeros: a start of
        // 1700000000 and a receive time of 45 give 1700000000.045000000. The timestamp is
        // multiplied in 64 bits and then cut to 32, the way an RTP timestamp wraps. The marker is
        // expected on the first packet in the file alone.
        std::snprintf(line, sizeof line, "%u.%03u000000\t%u\t%u\t%d\t%d\t0x%08x\t", start + p.rcvTime / 1000,
                      p.rcvTime % 1000, p.seq, static_cast<uint32_t>(static_cast<uint64_t>(p.ts) * (clockRate / 1000)),
                      k == 0 ? 1 : 0, pt, ssrc);
        text += line + hex(p.payload) + "\n";
    }
    return text;
}

// The order must match the columns that expectedFields prints, since the two texts are compared
// whole.
const std::vector<std::string> FIELDS{"-T",      "fields",        "-e", "frame.time_epoch", "-e", "rtp.seq",
                                      "-e",      "rtp.timestamp", "-e", "rtp.marker",       "-e", "rtp.p_type",
                                      "-e",      "rtp.ssrc",      "-e", "rtp.payload"};

// The run every test exports: 65 540 slots of two 4-word frames (the
// sequence number wraps), a profile that reorders (slot 1 overtakes slot 0)
// and loses every fifth slot.
struct Exported : testing::Test {
    // Static because gtest makes a new fixture object for each test, while the run is made once
    // and shared. The tests only read `rtp` and write their captures under names of their own in
    // `dir`.
    static TempDir* dir;
    static std::string rtp;

    static void SetUpTestSuite()
    {
        dir = new TempDir;
        // A slot of two frames lasts 40 ms, so slot 0 arrives at 100 ms and slot 1 at 40 + 0 = 40
        // ms, ahead of it. The five entries repeat over the whole run, and -1 loses slots 4, 9 and
        // so on, the last slot 65539 among them.
        writeFile(dir->file("p.txt"), "100 0 30 50 -1\n");
        writeFile(dir->file("in.g192"), g192Stream(std::vector<uint16_t>(2 * 65540, 4)));
        rtp = dir->file("out.rtp");
        RunResult r = runProgram(DELAYLINE_BIN, {dir->file("p.txt"), dir->file("in.g192"), rtp, dir->file("t.txt"), "2"});
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() { delete dir; }
};
TempDir* Exported::dir = nullptr;
std::string Exported::rtp;

} // namespace

// Compares two independent readings of one run: packetsOf on the RTP/G.192 file and tshark on the
// exported capture. The clock rate and payload type differ from the defaults of 16000 Hz and 96,
// so an ignored option would show up in the fields.
TEST_F(Exported, EveryPacketReadsBackFieldByField)
{
    if (!haveTshark())
        GTEST_SKIP() << "tshark and editcap are not installed (apt-get install tshark)";
    std::string cap = dir->file("a.pcap");
    RunResult r = capture({"export", rtp, cap, "--clock-rate", "8000", "--payload-type", "100", "--ssrc",
                           "0xDEADBEEF", "--start", "1700000000"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out + r.err, "");
    std::vector<Packet> packets = packetsOf(readFile(rtp));
    ASSERT_EQ(packets.size(), 52432u); // four of every five slots
    std::string expected = expectedFields(packets, 1700000000, 8000, 100, 0xDEADBEEF);

    // The "rtp" filter leaves out the SIP packet that opens the capture. No decoding option is
    // given, so tshark finds the RTP stream through the SDP in that packet.
    std::vector<std::string> args{"-r", cap, "-Y", "rtp"};
    args.insert(args.end(), FIELDS.begin(), FIELDS.end());
    EXPECT_EQ(tshark(args).out, expected);

    // The same from a pcapng copy.
    ASSERT_EQ(runProgram("/bin/sh", {"-c", "editcap -F pcapng \"$0\" \"$1\"", cap, dir->file("a.pcapng")}).status, 0);
    // Element 1 is the file name after "-r"; the filter and the fields stay the same, so the same
    // expected text applies.
    args[1] = dir->file("a.pcapng");
    EXPECT_EQ(tshark(args).out, expected);

    // Every checksum is right.
    RunResult bad = tshark({"-r", cap, "-o", "ip.check_checksum:TRUE", "-o", "udp.check_checksum:TRUE", "-Y",
                            "ip.checksum.status != 1 || udp.checksum.status != 1"});
    // The filter selects packets whose checksum is not good, so empty output is the pass. The
    // status must be checked too, because a tshark that failed would also print nothing here.
    EXPECT_EQ(bad.status, 0);
    EXPECT_EQ(bad.out, "");
}

TEST_F(Exported, OneStreamWithItsLossAndJitterWithoutDecodingOptions)
{
    if (!haveTshark())
        GTEST_SKIP() << "tshark and editcap are not installed (apt-get install tshark)";
    struct Case {
        const char* name;
        std::vector<std::string> exportOptions;
        std::vector<std::string> tsharkOptions;
    };
    // Without the SDP nothing tells tshark that port 5004 carries RTP, so the last case has to say
    // so with "-d". That case therefore cannot expect the payload name or a computed jitter
    // either, as both come from the SDP.
    const Case cases[] = {
        {"raw IP with SDP", {}, {}},
        {"Ethernet with SDP", {"--link", "ethernet"}, {}},
        {"no SDP, decoded as RTP by hand", {"--no-sdp"}, {"-d", "udp.port==5004,rtp"}},
    };
    for (const Case& c : cases) {
        std::string cap = dir->file("s.pcap");
        std::vector<std::string> args{"export", rtp, cap};
        args.insert(args.end(), c.exportOptions.begin(), c.exportOptions.end());
        RunResult r = capture(args);
        ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
        std::vector<std::string> read{"-r", cap, "-q", "-z", "rtp,streams"};
        read.insert(read.end(), c.tsharkOptions.begin(), c.tsharkOptions.end());
        std::string out = tshark(read).out;
        // One stream line: start, end, addresses and ports, SSRC, payload, packets, lost, deltas, jitters.
        std::vector<std::string> streams;
        size_t at = 0;
        // Finds the table's stream lines by the source address and widens each hit to its whole
        // line. Going on from the line's end counts lines and not addresses, so two streams would
        // give two entries. On a first line rfind returns npos, and adding 1 makes that 0.
        while ((at = out.find("192.0.2.1", at)) != std::string::npos) {
            size_t begin = out.rfind('\n', at) + 1;
            size_t end = out.find('\n', at);
            streams.push_back(out.substr(begin, end - begin));
            at = end;
        }
        ASSERT_EQ(streams.size(), 1u) << c.name << ":\n" << out;
        char src[32], dst[32], ssrc[16], payload[32];
        unsigned srcPort, dstPort, packets, lost;
        double start, end, lostPercent, minDelta, meanDelta, maxDelta, minJitter, meanJitter, maxJitter;
        // The widths leave room for the terminating zero in each buffer. sscanf stops at the first
        // field that does not match and leaves the later variables unset, so all 17 conversions
        // must be confirmed before any value is used.
        int n = std::sscanf(streams[0].c_str(), "%lf %lf %31s %u %31s %u %15s %31s %u %u (%lf%%) %lf %lf %lf %lf %lf %lf",
                            &start, &end, src, &srcPort, dst, &dstPort, ssrc, payload, &packets, &lost, &lostPercent,
                            &minDelta, &meanDelta, &maxDelta, &minJitter, &meanJitter, &maxJitter);
        ASSERT_EQ(n, 17) << c.name << ": " << streams[0];
        EXPECT_EQ(std::string(dst) + ":" + std::to_string(dstPort), "192.0.2.2:5004") << c.name;
        // The loss expected below is 13106, one less than the 13107 slots lost before the last
        // one: packet 0 counts as received although it lies before the first number expected.
        EXPECT_EQ(packets, 52432u) << c.name;
        // Counted from the first to arrive (sequence number 1, which overtakes 0)
        // to the last received (65 538; the last slot is lost): 65 538 expected.
        EXPECT_EQ(lost, 65538u - 52432u) << c.name;
        // The empty check comes first because the raw IP case has no element 0 to look at.
        if (c.exportOptions.empty() || c.exportOptions[0] != "--no-sdp") {
            EXPECT_EQ(std::string(payload), "G192") << c.name;
            EXPECT_GT(maxJitter, 0.0) << c.name; // computed, not -1
        }
    }
}

// Runs the program once for each bad input and checks the status, the error text and what is left
// on disk. Status 1 stands for a file that cannot be read or written, status 2 for a command line
// that is refused.
TEST(CaptureExport, BadInputsAndOptions)
{
    TempDir dir;
    // Two records of one frame each: 24 + 2 * 3 = 30 bytes, then 24 + 2 * 2 = 28. Record 1
    // therefore starts at byte 30, the offset that the messages below name.
    const std::string good = rtpRecord(45, 3, 60, g192Frame(3)) + rtpRecord(50, 4, 80, g192Frame(2));
    std::string rtp = dir.file("in.rtp"), cap = dir.file("out.pcap");
    const std::string usageStart = "Usage: delayline-capture export RTPFILE CAPTURE";
    struct Case {
        const char* name;
        std::string bytes; // of the RTP/G.192 file
        std::vector<std::string> args;
        int status;
        std::string err; // exact, or the start of the usage text
    };
    // Leaves 40 - 30 = 10 bytes of record 1, fewer than the 24 that come before its words.
    std::string cut = good.substr(0, 40);
    std::string badSync = good;
    // The frame starts 20 bytes into a record, so the sync word of record 1 is at bytes 50 and 51,
    // low byte first. Changing the high byte turns 0x6B21 into 0x6C21.
    badSync[51] = 0x6C;
    // Two frames in the first packet tell the frames per packet at once; the
    // record that is wrong comes after that.
    std::string lateFault = rtpRecord(45, 3, 60, g192Frame(3)) + rtpRecord(45, 3, 80, g192Frame(3)) +
                            rtpRecord(50, 4, 100, g192Frame(3));
    // Records 0 and 1 take 30 bytes each, so record 2 starts at 60 and the high byte of its sync
    // word is at 60 + 21 = 81.
    lateFault[81] = 0x6C;
    // On Linux a write to /dev/full fails as if the disk had no room, which tests that error
    // without filling one. Payload types 72 to 76 are refused because with the marker bit they
    // make 200 to 204, the second byte of an RTCP packet: 72 + 128 = 200.
    const Case cases[] = {
        {"record cut short", cut, {"export", rtp, cap}, 1, rtp + ": record 1 at byte 30: cut short: 10 of 24 head bytes\n"},
        {"wrong sync word", badSync, {"export", rtp, cap}, 1, rtp + ": record 1 at byte 30: sync word 0x6C21 is not 0x6B21\n"},
        {"wrong sync word after a packet of two frames", lateFault, {"export", rtp, cap}, 1,
         rtp + ": record 2 at byte 60: sync word 0x6C21 is not 0x6B21\n"},
        {"missing file", "", {"export", dir.file("none.rtp"), cap}, 1,
         dir.file("none.rtp") + ": cannot open: No such file or directory\n"},
        {"capture in a missing folder", good, {"export", rtp, dir.file("no/such/out.pcap")}, 1,
         dir.file("no/such/out.pcap") + ": cannot create: No such file or directory\n"},
        {"full disk", good, {"export", rtp, "/dev/full"}, 1, "/dev/full: cannot write: No space left on device\n"},
        {"clock rate not a multiple of 1000", good, {"export", rtp, cap, "--clock-rate", "44100"}, 2,
         "delayline-capture: --clock-rate takes a multiple of 1000 from 1000 to 192000, not '44100'\n"},
        {"clock rate too high", good, {"export", rtp, cap, "--clock-rate", "193000"}, 2,
         "delayline-capture: --clock-rate takes a multiple of 1000 from 1000 to 192000, not '193000'\n"},
        {"payload type of RTCP", good, {"export", rtp, cap, "--payload-type", "72"}, 2,
         "delayline-capture: --payload-type 72 would be taken for RTCP: use one outside 72 to 76\n"},
        {"payload type too large", good, {"export", rtp, cap, "--payload-type", "128"}, 2,
         "delayline-capture: --payload-type takes a whole number from 0 to 127, not '128'\n"},
        {"ssrc not a number", good, {"export", rtp, cap, "--ssrc", "0xZZ"}, 2,
         "delayline-capture: --ssrc takes a decimal or 0x-prefixed hexadecimal number from 0 to 4294967295, not "
         "'0xZZ'\n"},
        {"ssrc too large", good, {"export", rtp, cap, "--ssrc", "0x100000000"}, 2,
         "delayline-capture: --ssrc takes a decimal or 0x-prefixed hexadecimal number from 0 to 4294967295, not "
         "'0x100000000'\n"},
        {"start too late", good, {"export", rtp, cap, "--start", "4290672328"}, 2,
         "delayline-capture: --start takes a whole number from 0 to 4290672327, not '4290672328'\n"},
        {"unknown link", good, {"export", rtp, cap, "--link", "wifi"}, 2,
         "delayline-capture: --link takes raw or ethernet, not 'wifi'\n"},
        {"frames per packet not 1 or 2", good, {"export", rtp, cap, "--frames-per-packet", "3"}, 2,
         "delayline-capture: --frames-per-packet takes 1 or 2, not '3'\n"},
        {"option without value", good, {"export", rtp, cap, "--ssrc"}, 2, "delayline-capture: --ssrc needs a value\n"},
        {"unknown option", good, {"export", rtp, cap, "--fast"}, 2, "delayline-capture: export has no option '--fast'\n"},
        {"no capture named", good, {"export", rtp}, 2, usageStart},
        {"no subcommand", good, {}, 2, "Usage: delayline-capture"},
        {"unknown subcommand", good, {"import", rtp, cap}, 2, "Usage: delayline-capture"},
    };
    for (const Case& c : cases) {
        writeFile(rtp, c.bytes);
        RunResult r = capture(c.args);
        EXPECT_EQ(r.status, c.status) << c.name;
        // The usage text is compared by its start alone, so its list of options can grow without a
        // change here. Other messages must match to the last character.
        if (c.err.rfind("Usage:", 0) == 0)
            EXPECT_EQ(r.err.substr(0, c.err.size()), c.err) << c.name;
        else
            EXPECT_EQ(r.err, c.err) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        // Holds for each case only because none of them creates the capture; a case that succeeds
        // would leave the file behind for the cases after it.
        EXPECT_FALSE(fileExists(cap)) << c.name;
        // No temporary file is left beside it either.
        EXPECT_EQ(runProgram("/bin/sh", {"-c", "ls \"$0\" | grep -c tmp", dir.path}).out, "0\n") << c.name;
    }
    // An earlier capture of that name stays as it was when the export fails.
    writeFile(cap, "old capture");
    // The cut file still holds one whole record before its fault, so the export fails on an input
    // that begins well.
    writeFile(rtp, cut);
    EXPECT_EQ(capture({"export", rtp, cap}).status, 1);
    EXPECT_EQ(readFile(cap), "old capture");

    RunResult help = capture({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.substr(0, usageStart.size()), usageStart);
}

// Sends a generated profile through the simulator, the export and back through the capture's
// profile, and expects the same text. Entries are written again from numbers after the two ends
// are mended, so that the texts compare byte for byte.
TEST(CaptureProfile, AProfileComesBackFromTheCaptureOfItsRun)
{
    TempDir dir;
    ASSERT_EQ(runProgram(DELAYLINE_GEN_BIN, {"profile", dir.file("gen.txt"), "--slots", "300", "--delay", "30",
                                             "--jitter", "40", "--loss", "0.1", "--burst", "2", "--seed", "5"})
                  .status,
              0);
    // The first and last slots must arrive, or the profile taken back would be shorter.
    std::vector<long> entries;
    std::string text = readFile(dir.file("gen.txt"));
    // Takes one number from each line. It relies on the file ending in a newline, which brings
    // `at` to text.size() and ends the loop.
    for (size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
        entries.push_back(std::stol(text.substr(at)));
    entries.front() = entries.front() < 0 ? 35 : entries.front();
    entries.back() = entries.back() < 0 ? 35 : entries.back();
    std::string profile;
    // A start value above any entry in milliseconds, so the first slot that arrives replaces it.
    // Lost slots are negative and must stay out of the minimum.
    long smallest = 1L << 40;
    size_t lost = 0;
    for (long e : entries) {
        profile += std::to_string(e) + "\n";
        if (e >= 0)
            smallest = std::min(smallest, e);
        lost += e < 0;
    }
    // Makes sure that this seed gives enough losses for the round trip to test them.
    ASSERT_GT(lost, 10u);
    writeFile(dir.file("p.txt"), profile);

    for (int n : {1, 2}) {
        // One entry describes one packet, so n frames per packet need n times as many frames to
        // use each entry exactly once.
        writeFile(dir.file("in.g192"), g192Stream(std::vector<uint16_t>(n * entries.size(), 16)));
        ASSERT_EQ(runProgram(DELAYLINE_BIN, {dir.file("p.txt"), dir.file("in.g192"), dir.file("out.rtp"),
                                             dir.file("t.txt"), std::to_string(n)})
                      .status,
                  0);
        ASSERT_EQ(capture({"export", dir.file("out.rtp"), dir.file("c.pcap")}).status, 0);
        // A capture shows only how much later than the fastest packet each one came, not the delay
        // they all share. Giving the smallest entry as --delay puts it back: with a smallest of
        // 30, a packet 5 ms behind the fastest becomes 35 again.
        RunResult r = capture({"profile", dir.file("c.pcap"), dir.file("back.txt"), "--delay", std::to_string(smallest)});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(readFile(dir.file("back.txt")), profile) << n << " frames per packet";
        // A simulated run has no clock skew: its estimate is within 0.5 ppm of 0, and removing it moves no entry.
        size_t at = r.out.find("clock skew: ");
        ASSERT_NE(at, std::string::npos) << r.out;
        // The 12 skips "clock skew: ", so that stod starts at the signed number and stops at the
        // unit.
        EXPECT_LE(std::fabs(std::stod(r.out.substr(at + 12))), 0.5) << r.out;
        RunResult removed = capture({"profile", dir.file("c.pcap"), dir.file("auto.txt"), "--delay",
                                     std::to_string(smallest), "--skew", "auto"});
        EXPECT_EQ(removed.status, 0) << removed.err;
        EXPECT_EQ(readFile(dir.file("auto.txt")), profile) << n << " frames per packet, --skew auto";
        std::string interval = n == 1 ? "packet interval: 20 ms (nFramesPerPacket 1)\n"
                                      : "packet interval: 40 ms (nFramesPerPacket 2)\n";
        EXPECT_NE(r.out.find("clock rate: 16000 Hz (SDP)\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("lost: " + std::to_string(lost) + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(interval), std::string::npos) << r.out;
    }
}

TEST_F(Exported, LibpcapReadsBackTheSamePackets)
{
    // Without tshark: every packet as libpcap reads it, header by header.
    std::string cap = dir->file("l.pcap");
    // The clock rate and the payload type are left at their defaults, which the checks on the RTP
    // header below count on: 16 units per millisecond and type 96.
    ASSERT_EQ(capture({"export", rtp, cap, "--link", "ethernet", "--ssrc", "77", "--start", "5"}).status, 0);
    char error[PCAP_ERRBUF_SIZE];
    pcap_t* pcap = pcap_open_offline(cap.c_str(), error);
    ASSERT_NE(pcap, nullptr) << error;
    EXPECT_EQ(pcap_datalink(pcap), DLT_EN10MB);
    std::vector<Packet> packets = packetsOf(readFile(rtp));
    pcap_pkthdr* header;
    const u_char* data;
    size_t k = 0;
    bool sip = true;
    // The identification counts all IP packets from 1, the SIP packet included. With 52432 RTP
    // packets and that one it stays below 65536 and does not wrap.
    uint16_t identification = 1;
    // pcap_next_ex returns 1 for a packet and something else both at the end and on an error, so a
    // reading that broke off early is caught only by the count after the loop. `data` is valid
    // only until the next call.
    while (pcap_next_ex(pcap, &header, &data) == 1) {
        std::string bytes(reinterpret_cast<const char*>(data), header->caplen);
        ASSERT_EQ(header->caplen, header->len);
        const unsigned char* ip = data + ETHERNET_HEADER_BYTES;
        const unsigned char* udp = ip + IPV4_HEADER_BYTES;
        ASSERT_EQ(internetSum(ip, IPV4_HEADER_BYTES), 0xFFFFu);
        EXPECT_EQ(getBe16(ip + 4), identification++);
        size_t udpLength = getBe16(udp + 4);
        // The three headers' lengths must add up to the captured size exactly. This also keeps the
        // checksum over `udpLength` bytes inside the packet.
        ASSERT_EQ(udpLength + IPV4_HEADER_BYTES + ETHERNET_HEADER_BYTES, bytes.size());
        // The pseudo-header that the UDP checksum covers as well: source and destination address
        // from the IP header, a zero byte, protocol 17 for UDP and the UDP length.
        unsigned char pseudo[12];
        std::memcpy(pseudo, ip + 12, 8);
        pseudo[8] = 0;
        pseudo[9] = 17;
        putBe16(pseudo + 10, static_cast<uint16_t>(udpLength));
        EXPECT_EQ(internetSum(udp, udpLength, internetSum(pseudo, 12)), 0xFFFFu);
        // The first packet must be the SIP INVITE. It is skipped before `k` moves, so that `k`
        // counts RTP packets and stays in step with packetsOf.
        if (sip) {
            EXPECT_EQ(getBe16(udp + 2), 5060);
            EXPECT_EQ(bytes.substr(14 + 28, 7), "INVITE ");
            sip = false;
            continue;
        }
        ASSERT_LT(k, packets.size());
        const Packet& p = packets[k];
        const unsigned char* rtpHeader = udp + UDP_HEADER_BYTES;
        EXPECT_EQ(header->ts.tv_sec, static_cast<time_t>(5 + p.rcvTime / 1000));
        EXPECT_EQ(header->ts.tv_usec, static_cast<suseconds_t>(p.rcvTime % 1000 * 1000));
        EXPECT_EQ(getBe16(ip + 12 + 2) , 0x0201); // from 192.0.2.1
        EXPECT_EQ(rtpHeader[0], 0x80);
        // The top bit is the marker, set on the first RTP packet alone; the low seven bits are the
        // payload type.
        EXPECT_EQ(rtpHeader[1], (k == 0 ? 0x80 : 0) | 96);
        EXPECT_EQ(getBe16(rtpHeader + 2), p.seq);
        EXPECT_EQ(getBe32(rtpHeader + 4), p.ts * 16);
        EXPECT_EQ(getBe32(rtpHeader + 8), 77u);
        // Takes the rest of the packet after 14 bytes of Ethernet, 28 of IP and UDP and 12 of RTP,
        // so bytes added at the end would fail too.
        EXPECT_EQ(bytes.substr(14 + 28 + 12), p.payload);
        ++k;
    }
    EXPECT_EQ(k, packets.size());
    pcap_close(pcap);
}

namespace {

// A classic pcap of link type RAW (101) whose packets are `count` runs of `size` bytes, one apart in time.
std::vector<unsigned char> smallPcap(int count, uint32_t size)
{
    std::vector<unsigned char> bytes;
    // Writes the low byte first whatever the machine's own order. The magic number written this
    // way tells the reader that the file is little-endian with times in microseconds.
    auto le32 = [&bytes](uint32_t v) {
        for (int k = 0; k < 4; ++k)
            bytes.push_back(static_cast<unsigned char>(v >> (8 * k)));
    };
    le32(0xA1B2C3D4);
    le32(2 | (4u << 16)); // version 2.4
    le32(0);
    le32(0);
    le32(65535);
    le32(101);
    for (int k = 0; k < count; ++k) {
        // Each record starts with seconds, microseconds, captured length and original length. The
        // packet's number serves as its time and fills its bytes, so a sink can tell whether time
        // and bytes belong together.
        le32(static_cast<uint32_t>(k));
        le32(0);
        le32(size);
        le32(size);
        bytes.insert(bytes.end(), size, static_cast<unsigned char>(k));
    }
    return bytes;
}

} // namespace

TEST(CaptureReader, ASinkThatThrowsStopsTheReadingAndTheExceptionComesOut)
{
    const std::vector<unsigned char> bytes = smallPcap(5, 40);
    int seen = 0;
    EXPECT_THROW((void)readPcapBytes(bytes, "mem",
                                     [&seen](const CapturedPacket& packet) {
                                         ++seen;
                                         if (packet.seconds == 1)
                                             throw std::runtime_error("full");
                                     }),
                 std::runtime_error);
    // The packets at 0 s and 1 s were handed over and the second one threw; the three after it
    // must not reach the sink.
    EXPECT_EQ(seen, 2);
}

TEST(CaptureReader, EveryPacketInOrderAndACutShortCaptureFailsAfterTheWholeOnes)
{
    std::vector<unsigned char> bytes = smallPcap(4, 40);
    std::vector<int64_t> seconds;
    auto sink = [&seconds](const CapturedPacket& packet) {
        EXPECT_EQ(packet.linkType, LinkType::RawIp);
        EXPECT_EQ(packet.bytes.size(), 40u);
        EXPECT_EQ(packet.bytes[39], static_cast<unsigned char>(packet.seconds));
        seconds.push_back(packet.seconds);
    };
    EXPECT_TRUE(readPcapBytes(bytes, "mem", sink));
    EXPECT_EQ(seconds, (std::vector<int64_t>{0, 1, 2, 3}));
    // The sink appends to this same vector, so the first reading's entries have to go before the
    // second one.
    seconds.clear();
    // Takes one byte from the last packet, leaving 39 of its 40. The three whole packets before it
    // must still be delivered, although the reading as a whole fails.
    bytes.resize(bytes.size() - 1);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(readPcapBytes(bytes, "mem", sink));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "mem: truncated dump file; tried to read 40 captured bytes, only got 39\n");
    EXPECT_EQ(seconds, (std::vector<int64_t>{0, 1, 2}));
}

namespace {

// A classic pcap (link type RAW, µs times) of RTP packets of payload type 0
// (8000 Hz) from 192.0.2.1:4000 to 192.0.2.2:5004: seconds, µs, seq and ts
// of each.
struct PcapRtp {
    uint32_t seconds, micros;
    uint16_t seq;
    uint32_t ts;
};

std::string rtpPcap(const std::vector<PcapRtp>& packets)
{
    std::string bytes = le32(0xA1B2C3D4) + le16(2) + le16(4) + le32(0) + le32(0) + le32(65535) + le32(101);
    for (const PcapRtp& p : packets) {
        // The length 2 is given because the second byte is zero and would end a plain C string.
        // The 160 zero bytes of payload are 20 ms at one byte per sample and 8000 Hz.
        const std::string rtp = std::string("\x80\x00", 2) + be16(p.seq) + be32(p.ts) + be32(0x1234) + std::string(160, '\0');
        const std::vector<unsigned char> packet =
            buildUdpPacket(0xC0000201, 0xC0000202, 4000, 5004, p.seq, bytesOf(rtp), false);
        bytes += le32(p.seconds) + le32(p.micros) + le32(static_cast<uint32_t>(packet.size())) +
                 le32(static_cast<uint32_t>(packet.size())) + std::string(packet.begin(), packet.end());
    }
    return bytes;
}

} // namespace

// An entry that would pass 2147483647 ms is refused, with one line naming the
// capture, status 1 and no profile: capture times 4294967295 s apart, and a
// --delay one past the largest that fits the stream's largest delay.
TEST(CaptureProfile, AnEntryPastTheLargestIsRefused)
{
    TempDir dir;
    std::vector<PcapRtp> apart, flat;
    // Sequence numbers and timestamps run on without a gap while the capture clock leaps, so the
    // second ten packets have transits about 4.29e12 ms longer than the first ten, far past
    // 2147483647.
    for (uint32_t k = 0; k < 20; ++k)
        apart.push_back({k < 10 ? 0U : 4294967295U, 20000 * (k % 10), static_cast<uint16_t>(k), 160 * k});
    for (uint32_t k = 0; k < 20; ++k) // transits of 0 ms, one of 30 ms
        flat.push_back({1000, 20000 * k + (k == 7 ? 30000 : 0), static_cast<uint16_t>(k), 160 * k});
    writeFile(dir.file("apart.pcap"), rtpPcap(apart));
    writeFile(dir.file("flat.pcap"), rtpPcap(flat));
    const std::string refused = ": an entry of the profile would pass 2147483647 ms\n";
    struct Row {
        std::string capture, delay;
        int status;
        std::string err;
    };
    // The largest entry is the stated delay plus the 30 ms of packet 7: 2147483617 + 30 =
    // 2147483647 just fits, and one more is refused. The accepted row shows that the limit itself
    // is allowed.
    for (const Row& row : std::vector<Row>{{"apart.pcap", "0", 1, dir.file("apart.pcap") + refused},
                                           {"flat.pcap", "2147483618", 1, dir.file("flat.pcap") + refused},
                                           {"flat.pcap", "2147483617", 0, ""}}) {
        RunResult r = capture({"profile", dir.file(row.capture), dir.file("p.txt"), "--delay", row.delay});
        EXPECT_EQ(r.status, row.status) << row.capture << " --delay " << row.delay;
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(fileExists(dir.file("p.txt")), row.status == 0);
        if (row.status == 0) {
            EXPECT_NE(r.out.find("delay max: 2147483647\n"), std::string::npos) << r.out;
            std::remove(dir.file("p.txt").c_str());
        } else {
            EXPECT_EQ(r.out, "");
        }
    }
    // A refused run must leave the capture it read as it was.
    EXPECT_EQ(readFile(dir.file("apart.pcap")), rtpPcap(apart));
}

// Route changes end to end: ten minutes of 20 ms packets at +37 ppm whose
// base delay steps +10 ms at 200 s and back at 400 s, every tenth packet on
// the floor and the others up to 19 ms above it. The summary names both
// steps after the skew line, and --skew auto keeps them.
TEST(CaptureProfile, RouteChangesInTheSummary)
{
    TempDir dir;
    std::vector<PcapRtp> packets;
    for (uint32_t k = 0; k < 30000; ++k) {
        const double sent = 0.02 * k;
        // 7919 leaves 19 when divided by 20, so the product runs through the remainders without a
        // random generator: k = 1 gives 19 ms, k = 2 gives 18. The result is the same on each run,
        // which lets the summary be compared exactly.
        const double ms = 30 + (sent >= 200 && sent < 400 ? 10 : 0) + (k % 10 == 0 ? 0 : (k * 7919) % 20);
        // At 37 ppm the capture clock gains 600 s * 37e-6 = 22.2 ms over the run, more than the 10
        // ms steps, so the steps can be told only once drift and base delay are separated.
        const double arrival = (sent + ms / 1000) * (1 + 37e-6);
        // Rounded to whole microseconds, the finest time this capture format holds. The 1000 s
        // added below shift all arrivals alike and change no difference between transits.
        const auto micros = static_cast<uint64_t>(std::llround(arrival * 1e6));
        packets.push_back({1000 + static_cast<uint32_t>(micros / 1000000), static_cast<uint32_t>(micros % 1000000),
                           static_cast<uint16_t>(k), 160 * k});
    }
    writeFile(dir.file("c.pcap"), rtpPcap(packets));
    const std::string changes = "route changes: 2 (at 200.0 s: +10 ms; at 400.0 s: -10 ms)\n";
    RunResult r = capture({"profile", dir.file("c.pcap"), dir.file("p.txt")});
    EXPECT_EQ(r.status, 0) << r.err;
    // Searching for both lines as one string also checks that the route changes come directly
    // after the skew line.
    EXPECT_NE(r.out.find("clock skew: +37.0 ppm (kept in the profile; --skew auto removes it)\n" + changes),
              std::string::npos)
        << r.out;
    r = capture({"profile", dir.file("c.pcap"), dir.file("auto.txt"), "--skew", "auto"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("clock skew: +37.0 ppm (removed)\n" + changes), std::string::npos) << r.out;
}
