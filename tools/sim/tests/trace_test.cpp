#include "client.hpp"
#include "ruvsim/trace.hpp"

#include <gtest/gtest.h>

namespace ruvsim::test {
namespace {

using std::chrono::milliseconds;

struct Traced {
    // Declared before the tracer so that it is constructed first and destroyed last, since the
    // tracer's callback appends to it.
    std::string text;
    Tracer tracer;
    // The callback captures this, so a Traced must stay where it was built. It adds the line end
    // itself, which is why the expected texts end in a newline.
    explicit Traced(bool showCardholder)
        : tracer(Clock::time_point{}, showCardholder,
                 [this](const std::string& line) { text += line + "\n"; }) {}
    void add(int ms, Side from, const std::string& bytes) {
        // The tracer's start is the same default time point, so ms is exactly the time printed: 60
        // shows as 60.0 ms.
        tracer.add(Chunk{from, Clock::time_point{} + milliseconds(ms), bytes});
    }
};

// Chunks from L are expected as ECR->POS, those from T as POS->ECR.
constexpr Side L = Side::Library;
constexpr Side T = Side::Terminal;

// The payload is 4+8+6+6+15+12+18 = 69 characters; STX, ETX and the check byte make the 72 bytes
// seen in the trace.
const std::string reply5 = encodeFrame("5011"
                                       "12345678"
                                       "000042"
                                       "A1B2C3"
                                       "123456789012345"
                                       "000000001500"
                                       "164111111111111111");

// The whole payment as it passes, in the chunks a line delivers: the
// library's ACK and amount message in one read, the reply in two.
void playPayment(Traced& t) {
    // The check byte is the XOR of payload and ETX, without STX: 31^30^31^03 = 33.
    t.add(1, L, encodeFrame("101"));
    t.add(2, T, std::string(1, ack) + encodeFrame("301"));
    t.add(3, L, std::string(1, ack) + encodeFrame("40110000000015009780001"));
    // The cut falls after STX and 29 payload characters, five digits into
    // RetrievalReferenceNumber. The ACK is reported at 4.0 ms, but the frame only at 60.0 ms, when
    // its last chunk arrives.
    t.add(4, T, std::string(1, ack) + reply5.substr(0, 30));
    t.add(60, T, reply5.substr(30));
    t.add(61, L, std::string(1, ack));
}

// Stops just before CardholderId, the one line that differs between the two modes; each test
// appends that line and the closing ACK. Spaces count, as the comparison is exact.
const std::string paymentHead =
    R"(      1.0 ms  ECR->POS  '1' RequestApproval1, 6 bytes, check 33 ok
                        EcrNumber                01
      2.0 ms  POS->ECR  ACK
      2.0 ms  POS->ECR  '3' AscAmount3, 6 bytes, check 31 ok
                        EcrNumber                01
      3.0 ms  ECR->POS  ACK
      3.0 ms  ECR->POS  '4' SendAmount6, 26 bytes, check 34 ok
                        EcrNumber                01
                        OperationCode            1
                        AMount                   000000001500
                        CurrencyCode             978
                        OperatorNumber           0001
      4.0 ms  POS->ECR  ACK
     60.0 ms  POS->ECR  '5' Authorisation5, 72 bytes, check 4E ok
                        EcrNumber                01
                        OperationCode            1
                        TerminalId               12345678
                        BookkeepingPeriod        000042
                        AuthorizationCode        A1B2C3
                        RetrievalReferenceNumber 123456789012345
                        AMount                   000000001500
)";

TEST(Trace, ShowsAWholeDialogueFieldByFieldWithTheCardholderMasked) {
    Traced t(false);
    playPayment(t);
    // Masking keeps the first two and last four of the 18 characters and replaces the 12 between
    // with stars.
    EXPECT_EQ(t.text, paymentHead + "                        CardholderId             "
                                    "16************1111\n"
                                    "     61.0 ms  ECR->POS  ACK\n");
}

TEST(Trace, ShowsTheCardholderWholeWhenAsked) {
    Traced t(true);
    playPayment(t);
    EXPECT_EQ(t.text, paymentHead + "                        CardholderId             "
                                    "164111111111111111\n"
                                    "     61.0 ms  ECR->POS  ACK\n");
}

TEST(Trace, ShowsWhatIsWrongOnTheLine) {
    const struct {
        Side from;
        std::string bytes;
        std::string shown;
    } cases[] = {
        {T, bytes("02 32 30 31 31 37 03 37"),
         "'2' AbortMessage2, 8 bytes, check 37 WRONG, expected 36\n"
         "                        EcrNumber                01\n"
         "                        AbortMessage             17 (the transaction was stopped by "
         "the user)\n"},
        {T, encodeFrame("2010d"),
         "'2' AbortMessage2, 8 bytes, check 64 ok\n"
         "                        EcrNumber                01\n"
         "                        AbortMessage             0d (undefined error)\n"},
        // Read as long as its type says: one byte short, it never ends.
        {L, encodeFrame("4011000000001500978001"),
         "unfinished frame: '4' SendAmount6, 25 bytes, no ETX and check byte, 1 STX/ETX inside "
         "dropped, digits hidden\n"
         "                        EcrNumber                **\n"
         "                        OperationCode            *\n"
         "                        AMount                   ************\n"
         "                        CurrencyCode             ***\n"
         "                        OperatorNumber           ***\\x04\n"},
        // A type the library does not know is read as an abort message.
        {T, encodeFrame("Z0117"),
         "'Z' read as AbortMessage2, 8 bytes, check 5E ok\n"
         "                        EcrNumber                01\n"
         "                        AbortMessage             17 (the transaction was stopped by "
         "the user)\n"},
        {T, encodeFrame("Z0\x01"),
         "unfinished frame: 'Z' read as AbortMessage2, 6 bytes, no ETX and check byte, 1 STX/ETX "
         "inside dropped, payload of 4 bytes where 5 are due, digits hidden\n"
         "                        EcrNumber                *\\x01\n"
         "                        AbortMessage             h (undefined error)\n"},
        {T, bytes("15"), "NAK\n"},
        {L, "A", "byte 41 \"A\"\n"},
        {L, bytes("FF"), "byte FF \"\\xFF\"\n"},
        // A digit outside a frame could be one of a card number's.
        {T, "4", "byte ** (a digit)\n"},
        {L, "0", "byte ** (a digit)\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(hex(c.bytes));
        Traced t(false);
        t.add(5, c.from, c.bytes);
        t.tracer.flush();
        const std::string head =
            c.from == L ? "      5.0 ms  ECR->POS  " : "      5.0 ms  POS->ECR  ";
        EXPECT_EQ(t.text, head + c.shown);
    }
}

TEST(Trace, ShowsAFrameCutShortWhenFlushed) {
    Traced t(false);
    t.add(7, T, reply5.substr(0, 10));
    EXPECT_EQ(t.text, "");
    t.tracer.flush();
    EXPECT_EQ(t.text,
              "      7.0 ms  POS->ECR  unfinished frame: '5' Authorisation5, 10 bytes, no ETX "
              "and check byte, payload of 9 bytes where 53 are due, digits hidden\n"
              "                        EcrNumber                **\n"
              "                        OperationCode            *\n"
              "                        TerminalId               *****\n");
}

} // namespace
} // namespace ruvsim::test
