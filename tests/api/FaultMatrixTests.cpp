// Every operation against every fault the simulated terminal can inject at
// every point of its dialogue: the answer to the request for approval, the
// amount request, the answer to the amount (or closing) message, and the
// reply. Each cell checks the exact text, exactly one callback, the bytes the
// library wrote, a free device, and that the next sale goes through.
#include "BulgarianTexts.h"
#include "TerminalFixture.h"

#include <future>
#include <memory>

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;
using ruvsim::Field;

// What a cell must come to.
struct Expected {
    bool approved = false;
    std::string text;               // the error, when not approved
    std::string written;            // every byte the library wrote
    std::vector<std::string> texts; // the reply, when approved
};

struct Cell {
    std::string label;
    FaultPoint point;
    Fault fault;
    // The line fails under the library: the terminal hangs up by itself
    // (a cut frame) or is hung up by the test once its silence began.
    bool hangsUp = false;
    std::function<Expected(const Operation&)> expect;
    std::function<bool(const Operation&)> applies = [](const Operation&) { return true; };
    std::function<void(ruvsim::Plan&)> tweak = [](ruvsim::Plan&) {};
};

const char* const lineFailure = "read: End of file";
// A read that is already waiting when the pty is hung up may be woken with
// the pty's I/O error instead of its end of file, as the kernel's race goes.
const char* const lineFailureWhileWaiting = "read: Input/output error";

Expected failsWith(const Operation& op, FaultPoint point, std::string text,
                   std::string after = {}) {
    return {false, std::move(text), writtenUpTo(op, point) + after, {}};
}

Expected approves(const Operation& op, std::vector<std::string> texts = {}) {
    return {true, {}, wholeDialogue(op), texts.empty() ? op.replyTexts : std::move(texts)};
}

bool counted(const Operation& op) {
    return op.reply != 'J';
}

// Another type in place of the expected frame, long enough to fill the 8
// bytes of an abort message: read as one, its code is 3 characters long.
char otherTypeFor(FaultPoint point, const Operation& op) {
    if (point == FaultPoint::Reply && op.reply == 'J') {
        return '5';
    }
    return 'J';
}

std::vector<Cell> cells() {
    std::vector<Cell> all;
    const std::string abortLength = "class AbortMessage2 *: AbortMessage have wrong length!";
    const std::string stopped = cp1251(responseTexts().front().second);

    for (const FaultPoint point : {FaultPoint::ApprovalAnswer, FaultPoint::AmountAnswer}) {
        const std::string at = ruvsim::pointName(point);
        for (const auto& [name, bytes] :
             std::vector<std::pair<std::string, std::string>>{{"nak", "\x15"},
                                                              {"letter", "x"},
                                                              {"frame start", std::string("\x02"
                                                                                          "3",
                                                                                          2)}}) {
            all.push_back({at + " " + name, point, Fault::answer(point, bytes), false,
                           [point](const Operation& op) {
                               return failsWith(op, point, refusalText(op, point));
                           }});
        }
        all.push_back({at + " silence", point, Fault::silence(point), true,
                       [point](const Operation& op) { return failsWith(op, point, lineFailure); }});
    }

    for (const FaultPoint point : {FaultPoint::AmountRequest, FaultPoint::Reply}) {
        const std::string at = ruvsim::pointName(point);
        all.push_back(
            {at + " abort 17", point, Fault::abort(point, "17"), false,
             [point, stopped](const Operation& op) { return failsWith(op, point, stopped, ack); }});
        all.push_back({at + " abort 0d", point, Fault::abort(point, "0d"), false,
                       [point](const Operation& op) {
                           return failsWith(op, point, undefinedResponse(), ack);
                       }});
        all.push_back(
            {at + " abort from ECR 00", point, Fault::abort(point, "17", "00"), false,
             [point](const Operation& op) { return failsWith(op, point, "ECR not's in range!"); }});
        all.push_back({at + " abort code losing a byte", point,
                       Fault::abort(point, std::string("1\x03", 2)), false,
                       [point, abortLength](const Operation& op) {
                           return failsWith(op, point, abortLength);
                       }});
        all.push_back({at + " wrong check byte", point, Fault::wrongCheck(point), false,
                       [](const Operation& op) { return approves(op); }});
        for (const char* ecr : {"00", "99"}) {
            all.push_back({at + " ECR " + ecr, point,
                           Fault::fieldText(point, Field::EcrNumber, ecr), false,
                           [point](const Operation& op) {
                               return failsWith(op, point, "ECR not's in range!");
                           }});
        }
        all.push_back({at + " cut after 1 byte", point, Fault::cutAndHangUp(point, 1), true,
                       [point](const Operation& op) { return failsWith(op, point, lineFailure); }});
        all.push_back({at + " cut after 5 bytes", point, Fault::cutAndHangUp(point, 5), true,
                       [point](const Operation& op) { return failsWith(op, point, lineFailure); }});
        all.push_back({at + " silence", point, Fault::silence(point), true,
                       [point](const Operation& op) { return failsWith(op, point, lineFailure); }});
    }

    // Another type: the library reads 8 bytes as an abort message.
    for (const FaultPoint point : {FaultPoint::AmountRequest, FaultPoint::Reply}) {
        for (const char type : {'5', 'J'}) {
            Cell cell{std::string(ruvsim::pointName(point)) + " type " + type, point,
                      Fault::otherType(point, type), false,
                      [point, abortLength](const Operation& op) {
                          return failsWith(op, point, abortLength);
                      }};
            cell.applies = [point, type](const Operation& op) {
                return otherTypeFor(point, op) == type;
            };
            all.push_back(cell);
        }
    }

    // A control byte after the type of the amount request is dropped when
    // the frame is unwrapped, so the 6 bytes read parse; the check byte left
    // over is then read in place of the terminal's ACK.
    for (const char byte : {'\x02', '\x03'}) {
        all.push_back(
            {std::string("request insert ") + (byte == 2 ? "STX" : "ETX"),
             FaultPoint::AmountRequest, Fault::insertByte(FaultPoint::AmountRequest, 1, byte),
             false, [](const Operation& op) {
                 return failsWith(op, FaultPoint::Reply, refusalText(op, FaultPoint::AmountAnswer));
             }});
    }
    // An ECR number of 3 characters: the frame's first 6 bytes parse, and
    // its check byte (0x00) is read in place of the terminal's ACK.
    all.push_back({"request ECR of 3 characters", FaultPoint::AmountRequest,
                   Fault::fieldText(FaultPoint::AmountRequest, Field::EcrNumber, "011"), false,
                   [](const Operation& op) {
                       return failsWith(op, FaultPoint::Reply,
                                        refusalText(op, FaultPoint::AmountAnswer));
                   }});

    // In a counted reply a control byte after the type shifts the count
    // read: the last character of the field before it and the first of the
    // count. With that field ending in 0 the count reads 1, and the parse
    // finds the real count 16 with 1 character behind it.
    for (const char byte : {'\x02', '\x03'}) {
        Cell cell{std::string("reply insert ") + (byte == 2 ? "STX" : "ETX"), FaultPoint::Reply,
                  Fault::insertByte(FaultPoint::Reply, 1, byte), false, [](const Operation& op) {
                      if (op.reply == 'J') {
                          // The 42 bytes read hold the whole payload.
                          return approves(op);
                      }
                      return failsWith(op, FaultPoint::Reply,
                                       replyClass(op.reply) + ": CardholderId have wrong length!");
                  }};
        cell.tweak = [](ruvsim::Plan& plan) { plan.reply.loyaltyPremium = "000000000020"; };
        all.push_back(cell);
    }

    Cell negative{"reply count -1", FaultPoint::Reply,
                  Fault::cardholderCount(FaultPoint::Reply, "-1"), false, [](const Operation& op) {
                      return failsWith(op, FaultPoint::Reply,
                                       replyClass(op.reply) + ": CardholderId have wrong length!");
                  }};
    negative.applies = counted;
    all.push_back(negative);

    Cell shortCount{"reply count 05 before 16 characters", FaultPoint::Reply,
                    Fault::cardholderCount(FaultPoint::Reply, "05"), false,
                    [](const Operation& op) {
                        std::vector<std::string> texts = op.replyTexts;
                        texts.back() = "05*****";
                        return approves(op, texts);
                    }};
    shortCount.applies = counted;
    all.push_back(shortCount);

    // A terminal id one character too long in the fixed-length closing reply:
    // the 42 bytes read end one character early and every field after the
    // terminal id moves by one.
    Cell wide{"reply terminal id of 9 characters", FaultPoint::Reply,
              Fault::fieldText(FaultPoint::Reply, Field::TerminalId, "123456789"), false,
              [](const Operation& op) {
                  const std::string rest = "123456789"
                                           "000001"
                                           "A1B2C3"
                                           "000000000000001";
                  return approves(op, {rest.substr(0, 8), rest.substr(8, 6), rest.substr(14, 6),
                                       rest.substr(20, 15)});
              }};
    wide.applies = [](const Operation& op) { return op.reply == 'J'; };
    all.push_back(wide);

    return all;
}

// One line for one cell: a pty and a terminal on it, the library pointed at
// it.
struct Line {
    Line() : hold(pty), terminal(pty, hold.options()) {
        terminal.start();
        HostLibrary::instance().init(0, pty.slavePath().c_str(), 1, 1, nullptr);
    }
    ~Line() { terminal.stop(); }
    ruvsim::Pty pty;
    HoldWatch hold;
    ruvsim::Terminal terminal;
};

class FaultMatrix : public ::testing::Test {
  protected:
    void TearDown() override { HostLibrary::instance().deinit(); }
};

TEST_F(FaultMatrix, EveryOperationEveryPointEveryFault) {
    const std::vector<Cell> all = cells();
    std::size_t ran = 0;
    for (const Operation& op : operations()) {
        for (const Cell& cell : all) {
            if (!cell.applies(op)) {
                continue;
            }
            SCOPED_TRACE(std::string(op.name) + ": " + cell.label);
            ++ran;
            auto line = std::make_unique<Line>();
            ruvsim::Plan plan;
            plan.faults.push_back(cell.fault);
            cell.tweak(plan);
            line->terminal.enqueue(plan);

            Call call;
            if (cell.fault.kind == Fault::Kind::Silence) {
                auto pending = std::async(std::launch::async, [&op] { return run(op); });
                ASSERT_TRUE(line->terminal.waitForFault(cell.point));
                // The line fails at once, well within the bound of the first
                // wait; the later waits have none (BoundedWaitTests).
                line->terminal.stop();
                call = pending.get();
            } else {
                call = run(op);
            }
            const ruvsim::Dialogue dialogue = line->terminal.sync();
            const Expected expected = cell.expect(op);

            EXPECT_EQ(call.callbacks(), 1);
            if (expected.approved) {
                EXPECT_EQ(call.result, 1);
                EXPECT_EQ(call.errors, std::vector<std::string>{});
                EXPECT_EQ(call.contextSeen, call.contextExpected);
                EXPECT_EQ(call.texts, expected.texts);
            } else {
                EXPECT_EQ(call.result, 0);
                const bool waitingReadFailed =
                    cell.hangsUp &&
                    call.errors == std::vector<std::string>{lineFailureWhileWaiting};
                if (!waitingReadFailed) {
                    EXPECT_EQ(call.errors, std::vector<std::string>{expected.text});
                }
                EXPECT_EQ(call.resultCalls, 0);
            }
            EXPECT_EQ(hex(dialogue.received), hex(expected.written));
            // The library held the tty exclusively while it talked, and let
            // it go on every path.
            EXPECT_EQ(line->hold.unheld(), 0);
            if (!cell.hangsUp) {
                EXPECT_TRUE(ptyIsFree(line->pty));
            }

            // The next sale, on a good terminal: the same line when it is
            // still up, a new one when the fault hung it up.
            if (cell.hangsUp) {
                line = std::make_unique<Line>();
            }
            const Operation& one = operation("functionOne");
            const Call next = run(one);
            const ruvsim::Dialogue nextDialogue = line->terminal.sync();
            EXPECT_EQ(next.result, 1);
            EXPECT_EQ(next.texts, one.replyTexts);
            EXPECT_EQ(hex(nextDialogue.received), hex(wholeDialogue(one)));
            EXPECT_GT(line->hold.held(), 0);
            EXPECT_EQ(line->hold.unheld(), 0);
            EXPECT_TRUE(ptyIsFree(line->pty));
        }
    }
    EXPECT_GT(ran, 400u);
}

} // namespace
