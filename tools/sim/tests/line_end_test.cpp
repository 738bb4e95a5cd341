// The terminal on a line end that, like a COM port, shows neither the
// library's closes nor takes marks: the dialogue logic needs nothing more
// than bytes in, bytes out and a hang-up.
#include "dialogue_fixture.hpp"
#include "ruvsim/line_end.hpp"

#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>

namespace ruvsim::test {
namespace {

// The library's side of the line, in memory.
struct Wire {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::string> toTerminal;
    std::string fromTerminal;
    bool down = false; // woken, closed or hung up

    void send(const std::string& bytes) {
        std::lock_guard lock(mutex);
        toTerminal.push_back(bytes);
        changed.notify_all();
    }
    bool isDown() {
        std::lock_guard lock(mutex);
        return down;
    }
    // The next `count` bytes the terminal wrote; fewer when it stops first.
    std::string receive(std::size_t count) {
        std::unique_lock lock(mutex);
        changed.wait_for(lock, std::chrono::seconds(10),
                         [&] { return fromTerminal.size() >= count || down; });
        const std::string got = fromTerminal.substr(0, count);
        fromTerminal.erase(0, got.size());
        return got;
    }
};

class WireEnd : public LineEnd {
  public:
    explicit WireEnd(std::shared_ptr<Wire> wire) : wire_(std::move(wire)) {}

    Input next() override {
        std::unique_lock lock(wire_->mutex);
        wire_->changed.wait(lock, [&] { return !wire_->toTerminal.empty() || wire_->down; });
        if (wire_->down)
            return {};
        Input input{Input::Kind::Bytes, wire_->toTerminal.front(), Clock::now()};
        wire_->toTerminal.pop_front();
        return input;
    }
    std::optional<std::size_t> write(std::string_view bytes) override {
        std::lock_guard lock(wire_->mutex);
        if (wire_->down)
            return std::nullopt;
        wire_->fromTerminal += bytes;
        wire_->changed.notify_all();
        return bytes.size();
    }
    bool pause(std::chrono::nanoseconds) override { return true; }
    bool libraryClosed() override { return false; }
    void reopened() override {}
    void hangUp() override { close(); }
    void close() override { wake(); }
    void wake() override {
        std::lock_guard lock(wire_->mutex);
        wire_->down = true;
        wire_->changed.notify_all();
    }
    bool marks() const override { return false; }
    bool mark() override { return false; }

  private:
    std::shared_ptr<Wire> wire_;
};

TEST(OnALineEnd, PlaysDialoguesAndFaultsWithoutSeeingTheLibrarysCloses) {
    const auto wire = std::make_shared<Wire>();
    Terminal terminal(std::make_unique<WireEnd>(wire), fixtureOptions());
    terminal.enqueue(fixtureOptions().defaults);
    terminal.enqueue(withFault(Fault::abort(FaultPoint::AmountRequest, "17")));
    terminal.enqueue(withFault(Fault::cutAndHangUp(FaultPoint::Reply, 10)));
    terminal.start();
    EXPECT_THROW(terminal.sync(), std::logic_error);

    wire->send(approval);
    EXPECT_EQ(hex(wire->receive(7)), hex(ackByte + amountRequest));
    wire->send(ackByte + amount4);
    const std::string reply = encodeFrame(reply5Payload);
    EXPECT_EQ(hex(wire->receive(1 + reply.size())), hex(ackByte + reply));
    wire->send(ackByte);
    // The next request for approval closes the record of the last dialogue.
    wire->send(approval);
    EXPECT_EQ(hex(wire->receive(9)), hex(ackByte + bytes("02 32 30 31 31 37 03 36")));
    wire->send(ackByte);
    wire->send(approval);
    wire->receive(7);
    wire->send(ackByte + amount4);
    EXPECT_EQ(hex(wire->receive(11)), hex(ackByte + reply.substr(0, 10)));
    // The cut frame hangs the line up before anyone stops the terminal.
    EXPECT_EQ(wire->receive(1), "");
    EXPECT_TRUE(wire->isDown());
    terminal.stop();

    const auto dialogues = terminal.dialogues();
    ASSERT_EQ(dialogues.size(), 3u);
    EXPECT_TRUE(dialogues[0].complete);
    EXPECT_EQ(types(dialogues[0]), "1345");
    EXPECT_EQ(types(dialogues[1]), "12");
    EXPECT_EQ(types(dialogues[2]), "1345");
    for (const auto& dialogue : dialogues)
        EXPECT_EQ(joined(dialogue.problems), "");
    ASSERT_EQ(dialogues[2].faults.size(), 1u);
    EXPECT_EQ(dialogues[2].faults[0].describe(), "reply:cut:10");
}

} // namespace
} // namespace ruvsim::test
