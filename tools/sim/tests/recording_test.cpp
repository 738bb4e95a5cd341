#include "dialogue_fixture.hpp"
#include "ruvsim/recording.hpp"
#include "ruvsim/replay.hpp"

#include <gtest/gtest.h>
#include <mutex>
#include <sstream>
#include <stdexcept>

namespace ruvsim::test {
namespace {

using std::chrono::microseconds;

TEST(Recording, ReadsBackWhatItWrites) {
    const Clock::time_point start{};
    // The offsets probe the time format: 12345 microseconds needs a leading zero in the fraction
    // (+0.012345), and 61000001 shows that seconds run on past a minute and keep the last
    // microsecond. The 00 byte shows that bytes are handled by length and not as a C string.
    const std::vector<Chunk> chunks = {
        {Side::Library, start + microseconds(12'345), approval},
        {Side::Terminal, start + microseconds(1'500'000), ackByte + amountRequest},
        {Side::Library, start + microseconds(61'000'001), bytes("00 FF 7F")},
    };
    std::ostringstream out;
    Recorder recorder(out, start);
    for (const auto& chunk : chunks)
        recorder.add(chunk);
    EXPECT_EQ(out.str(),
              "# ruvpos-sim recording: seconds since the start, direction, bytes in hex\n"
              "# card-holder data masked: its count and last four characters are kept\n"
              "+0.012345 ECR>POS 02 31 30 31 03 33\n"
              "+1.500000 POS>ECR 06 02 33 30 31 03 31\n"
              "+61.000001 ECR>POS 00 FF 7F\n");
    std::istringstream in(out.str());
    const auto read = readRecording(in);
    ASSERT_EQ(read.size(), chunks.size());
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        EXPECT_EQ(read[i].from, chunks[i].from);
        // An entry read back holds its offset from the start, not a time point, because the text
        // doesn't say when the recording began.
        EXPECT_EQ(read[i].at, chunks[i].time - start);
        EXPECT_EQ(hex(read[i].bytes), hex(chunks[i].bytes));
    }
}

// The terminal's bytes of a whole recording, read back.
std::string terminalBytes(const std::string& recording) {
    // Joining the chunks lets a test compare the bytes without caring where the recording split
    // them.
    std::istringstream in(recording);
    std::string all;
    for (const auto& chunk : readRecording(in))
        if (chunk.from == Side::Terminal)
            all += chunk.bytes;
    return all;
}

// Card-holder data is masked by the trace's rule however the frame is split
// into chunks, and the check byte keeps matching (or not) as it did.
TEST(Recording, MasksTheCardholderDataAndKeepsTheFrameWhole) {
    const std::string head = "5011" + replyFields + "000000001500";
    const struct {
        std::string payload;
        std::string masked;
        bool wrongCheck;
    } cases[] = {
        {head + "164111111111111111", head + "16************1111", false},
        {head + "164111111111111111", head + "16************1111", true},
        {"B011" + replyFields + std::string(36, '0') + "071234567",
         "B011" + replyFields + std::string(36, '0') + "07***4567", false},
        // Four characters or fewer: nothing to hide.
        {head + "041234", head + "041234", false},
        // Frames without card-holder data pass as they are.
        {"J01C" + replyFields, "J01C" + replyFields, false},
        {"20117", "20117", false},
    };
    for (const auto& c : cases) {
        for (const std::size_t split : {std::size_t{1}, std::size_t{7}, std::size_t{200}}) {
            SCOPED_TRACE(c.payload + " in chunks of " + std::to_string(split));
            std::string frame = encodeFrame(c.payload);
            if (c.wrongCheck)
                frame.back() ^= 0x01;
            const std::string line = ackByte + frame + ackByte;
            std::ostringstream out;
            Recorder recorder(out, Clock::now());
            for (std::size_t at = 0; at < line.size(); at += split)
                recorder.add({Side::Terminal, Clock::now(), line.substr(at, split)});
            recorder.finish();
            const std::string got = terminalBytes(out.str());
            ASSERT_EQ(got.size(), line.size());
            const Frame decoded = decodeFrame(got.substr(1, frame.size()), Side::Terminal);
            EXPECT_EQ(decoded.payload, c.masked);
            EXPECT_EQ(decoded.checkOk, !c.wrongCheck);
            EXPECT_EQ(got.back(), ack);
        }
    }
}

// A frame that the library cannot read as a sound one (a count beyond its
// end, an ETX inside) is written with every digit that the trace hides as
// '*' in and after the card-holder field, and as '1' before it; digits the
// library never reads and a stray first byte that is a digit are written
// as '*'. The count that the library reads the field's length from stays,
// so that a replay reads as far as the original did.
TEST(Recording, MasksEveryDigitThatTheTraceHides) {
    const std::string head = "5011" + replyFields + "000000001500";
    // Its digits before the card-holder field replay as '1'.
    const std::string otherHead = "5111" + std::string(8, '1') + std::string(6, '1') + "A1B1C1" +
                                  std::string(15, '1') + std::string(12, '1');
    const std::string reply = encodeFrame(head + "00");
    const struct {
        std::string library; // sent before, to the terminal
        std::string line;
        std::string masked;
    } cases[] = {
        // The count announces 20: the read goes on over the ETX, the check
        // byte and the ACK after it, and never ends.
        {"", ackByte + encodeFrame(head + "20ABCDEF") + ackByte,
         ackByte + stx + otherHead + "20******" + etx + "**"},
        // An ETX inside the card number: the library reads the frame's own
        // ETX as its check byte.
        {"", encodeFrame(head + "164975" + etx + "318642097531").substr(0, 72),
         stx + otherHead + "16****" + etx + "********7531" + etx},
        // A digit in place of STX, where the reply is due: the frame is
        // sound, and its check byte is the line's.
        {amount4, ackByte + "7" + reply.substr(1), ackByte + "*" + reply.substr(1)},
        // Digits no read takes.
        {"", "12345", "*****"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.line));
        std::ostringstream out;
        Recorder recorder(out, Clock::now());
        if (!c.library.empty())
            recorder.add({Side::Library, Clock::now(), c.library});
        for (const char byte : c.line)
            recorder.add({Side::Terminal, Clock::now(), std::string(1, byte)});
        recorder.finish();
        EXPECT_EQ(hex(terminalBytes(out.str())), hex(c.masked));
    }
}

TEST(Recording, KeepsTheCardholderDataWholeWhenAskedAndNeverMasksTheLibrary) {
    const std::string reply = encodeFrame("5011" + replyFields + "000000001500164111111111111111");
    std::ostringstream out;
    // The third argument turns masking off, and the recording's header then says so.
    Recorder recorder(out, Clock::now(), true);
    recorder.add({Side::Terminal, Clock::now(), reply});
    EXPECT_EQ(hex(terminalBytes(out.str())), hex(reply));
    EXPECT_NE(out.str().find("# card-holder data whole"), std::string::npos);

    // The library's bytes are never card-holder data, whatever they look like.
    std::ostringstream masked;
    Recorder maskingRecorder(masked, Clock::now());
    // This is the same frame that would be masked if it came from the terminal; only the side
    // differs.
    maskingRecorder.add({Side::Library, Clock::now(), reply});
    std::istringstream in(masked.str());
    EXPECT_EQ(hex(readRecording(in).at(0).bytes), hex(reply));
}

TEST(Recording, NamesTheLineThatDoesNotRead) {
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"# note\n+x ECR>POS 06\n", "line 2: not a time: +x"},
        {"0.5 ECR>POS 06\n", "line 1: not a time: 0.5"},
        {"+0.1234567 ECR>POS 06\n", "line 1: not a time: +0.1234567"},
        {"+0.1 ECR<POS 06\n", "line 1: not ECR>POS or POS>ECR: ECR<POS"},
        {"+0.1 POS>ECR 6\n", "line 1: not a byte: 6"},
        {"+0.1 POS>ECR 0G\n", "line 1: not a byte: 0G"},
        {"+0.1 POS>ECR\n", "line 1: no bytes"},
        {"+0.2 POS>ECR 06\n+0.1 ECR>POS 06\n", "line 2: goes back in time"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::istringstream in(c.text);
        try {
            readRecording(in);
            // Reached only when the text was accepted, which is a failure for each of these cases.
            ADD_FAILURE() << "read";
        } catch (const std::invalid_argument& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
    }
}

// Two runs may split the same bytes into different chunks, so they are compared as one string for
// each side.
std::string fromSide(const std::vector<Chunk>& chunks, Side side) {
    std::string all;
    for (const auto& chunk : chunks)
        if (chunk.from == side)
            all += chunk.bytes;
    return all;
}

// Collects chunks from an onLine callback. The mutex covers add only; the test reads chunks
// directly, after the terminal's block has ended and after the replayer's stop().
struct Seen {
    std::mutex mutex;
    std::vector<Chunk> chunks;
    void add(const Chunk& chunk) {
        std::lock_guard lock(mutex);
        chunks.push_back(chunk);
    }
};

TEST(Replay, AnswersTheLibraryAsTheRecordedTerminalDid) {
    std::ostringstream recording;
    Seen original;
    {
        Pty pty;
        Options options = fixtureOptions();
        Recorder recorder(recording, Clock::now());
        // The callback holds references, so recorder and original are declared before the
        // terminal: locals are destroyed in reverse order, and both outlive it.
        options.onLine = [&](const Chunk& chunk) {
            recorder.add(chunk);
            original.add(chunk);
        };
        Terminal terminal(pty, options);
        Client library(pty.slavePath());
        terminal.start();
        playPaymentAndClosing(library);
        terminal.sync();
    }
    std::istringstream in(recording.str());
    Pty pty;
    Seen replayed;
    std::vector<std::string> mismatches;
    ReplayOptions options;
    options.onLine = [&](const Chunk& chunk) { replayed.add(chunk); };
    // The strings are pushed without a lock, so mismatches is read only after replayer.stop().
    options.onMismatch = [&](const std::string& text) { mismatches.push_back(text); };
    Replayer replayer(pty, readRecording(in), options);
    Client library(pty.slavePath());
    replayer.start();
    // The recording starts over after its end.
    for (int pass = 0; pass < 2; ++pass)
        playPaymentAndClosing(library);
    replayer.stop();

    const std::string terminalSaid = fromSide(original.chunks, Side::Terminal);
    // Two passes over one recording must give the terminal's bytes twice, with nothing lost or
    // added where it starts over.
    EXPECT_EQ(hex(fromSide(replayed.chunks, Side::Terminal)), hex(terminalSaid + terminalSaid));
    EXPECT_EQ(mismatches, std::vector<std::string>{});
}

TEST(Replay, ReportsWhatTheLibrarySentDifferentlyAndGoesOn) {
    std::istringstream in("+0.000001 POS>ECR 15\n"
                          "+0.001 ECR>POS 02 31 30 31 03 33\n"
                          "+0.002 POS>ECR 06\n");
    Pty pty;
    std::vector<std::string> mismatches;
    ReplayOptions options;
    options.onMismatch = [&](const std::string& text) { mismatches.push_back(text); };
    Replayer replayer(pty, readRecording(in), options);
    Client library(pty.slavePath());
    replayer.start();
    // The check byte is the XOR of the payload and ETX, so 102 ends in 30 where the recorded 101
    // ends in 33. Both frames are six bytes long, and the recorded ACK follows in spite of the
    // difference.
    library.send(encodeFrame("102"));
    // The NAK before the library's first bytes is left out.
    EXPECT_EQ(hex(library.receive(1)), "06");
    replayer.stop();
    EXPECT_EQ(mismatches, std::vector<std::string>{"the library sent 02 31 30 32 03 30 where the "
                                                   "recording has 02 31 30 31 03 33"});
}

TEST(Replay, KeepsTheRecordedPausesWhenAsked) {
    std::istringstream in("+0 ECR>POS 02 31 30 31 03 33\n"
                          "+0.300 POS>ECR 06\n");
    Pty pty;
    ReplayOptions options;
    options.keepTiming = true;
    Replayer replayer(pty, readRecording(in), options);
    Client library(pty.slavePath());
    replayer.start();
    // Taken before the send, so the measured span includes the whole pause. Taken afterwards, it
    // could miss the pause's beginning and come out below 300 ms.
    const auto sent = Clock::now();
    library.send(approval);
    EXPECT_EQ(hex(library.receive(1)), "06");
    // Only the lower bound holds on any machine.
    EXPECT_GE(Clock::now() - sent, std::chrono::milliseconds(300));
}

TEST(Replay, RefusesARecordingInWhichTheLibrarySaysNothing) {
    std::istringstream in("+0 POS>ECR 06\n");
    Pty pty;
    // The constructor itself throws, so the mistake shows before start() is called.
    EXPECT_THROW(Replayer(pty, readRecording(in), {}), std::invalid_argument);
}

} // namespace
} // namespace ruvsim::test
