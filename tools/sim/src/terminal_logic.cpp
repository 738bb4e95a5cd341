/*
 * Plays the terminal's side of a dialogue as a state machine over single bytes. play() feeds
 * onByte(), which gathers a frame from STX to the byte after ETX and hands it to onFrame(), or
 * takes a lone byte as the ACK that is due. step_ holds what is expected next; answer() and
 * sendFrame() apply the plan's faults, write, and move it on. What is read, sent, fired and found
 * wrong gathers in rec_ until closeRecord() moves it to closed_ and sets up for the next request
 * for approval.
 */
#include "terminal_logic.hpp"

#include "shaping.hpp"
#include "verify.hpp"

namespace ruvsim::detail {

bool TerminalLogic::play(const LineEnd::Input& bytes) {
    // A frame spread over several reads gets the time of the read that brought its check byte.
    readTime_ = bytes.time;
    if (opts_.onLine)
        opts_.onLine(Chunk{Side::Library, bytes.time, bytes.bytes});
    // Playing stops at the byte that stops the terminal. The bytes after it are not added to the
    // record, though onLine has already been given the whole chunk.
    for (const char byte : bytes.bytes)
        if (!onByte(byte))
            return false;
    return true;
}

bool TerminalLogic::onByte(char byte) {
    rec_.received += byte;
    // Silent bytes are recorded but not parsed, so not even a new '1' frame ends the silence; only
    // closeRecord() does.
    if (step_ == Step::Silent)
        return true;
    if (inFrame_) {
        frame_ += byte;
        // The byte after ETX ends the frame whatever its value, so a check byte equal to STX or
        // ETX is not mistaken for framing. For STX '1' ETX x, the ETX sets checkNext_ and x
        // completes a frame of four bytes.
        if (!checkNext_) {
            checkNext_ = byte == etx;
            return true;
        }
        inFrame_ = false;
        Frame frame = decodeFrame(std::move(frame_), Side::Library);
        frame.time = readTime_;
        return onFrame(std::move(frame));
    }
    // Tested before the due ACK, so a library that skips its ACK and sends the next frame at once
    // still has that frame read; onFrame() then deals with the missing ACK.
    if (byte == stx) {
        inFrame_ = true;
        checkNext_ = false;
        frame_.assign(1, byte);
        return true;
    }
    // Any one byte settles the ACK. A wrong one is noted as a problem, but the dialogue moves on
    // as if ACK had come, so that one slip does not derail the rest.
    if (ackDue()) {
        rec_.acks += byte;
        if (byte != ack)
            problem("expected ACK for the " + typeText(ackDueFor_) + " frame, got " +
                    byteText(byte));
        if (step_ == Step::AckOfAmountRequest) {
            step_ = Step::Amount;
        } else {
            // The ACK of an abort ends the dialogue too, but leaves it incomplete.
            rec_.complete = step_ == Step::AckOfReply;
            step_ = Step::Ended;
        }
        return true;
    }
    problem("unexpected byte " + byteText(byte) + " outside a frame");
    return true;
}

bool TerminalLogic::onFrame(Frame frame) {
    if (frame.type == '1' && (line_.libraryClosed() || step_ != Step::Approval)) {
        // A new dialogue: whatever the library left of this one stays in
        // the old record. After the library's port closed, what the
        // terminal sent before is stale; nothing has been sent since.
        rec_.received.resize(rec_.received.size() - frame.bytes.size());
        // onByte() has already added this frame to the old record, hence the cut above: of 20
        // bytes received with a last frame of 12, the old record keeps 8. The closed state is read
        // before reopened() is called, as it decides the reason given below.
        const bool closed = line_.libraryClosed();
        line_.reopened();
        closeRecord(closed ? Close::PortClosed : Close::NewDialogue);
        rec_.received = frame.bytes;
    }
    rec_.frames.push_back(frame);
    const Expected expected{opts_.ecrNumber, opts_.operatorNumber};
    switch (step_) {
    case Step::Approval:
        if (frame.type != '1') {
            problem("expected a request for approval '1', got the " + typeText(frame.type) +
                    " frame");
            return true;
        }
        verifyLibraryFrame(frame, expected, rec_.problems);
        begin(frame);
        // answer() also returns false when a fault ended the dialogue or made the terminal silent.
        // Only Stopped may become false here, or the caller would give up a terminal that can
        // still read.
        if (!answer(FaultPoint::ApprovalAnswer))
            return step_ != Step::Stopped;
        return sendFrame(FaultPoint::AmountRequest, '3', Step::AckOfAmountRequest);
    case Step::AckOfAmountRequest:
        // A frame in place of the ACK is taken as the amount message. The missing ACK is not held
        // against the library when the '3' frame carried a fault, since it may rightly have
        // refused it.
        if (!tampered_ && isAmountType(frame.type))
            problem("no ACK for the '3' frame");
        step_ = Step::Amount;
        return onAmount(frame);
    case Step::Amount:
        return onAmount(frame);
    default:
        problem("unexpected " + typeText(frame.type) + " frame after the terminal's last frame");
        return true;
    }
}

bool TerminalLogic::onAmount(const Frame& frame) {
    if (!isAmountType(frame.type)) {
        problem("expected an amount message or 'I', got the " + typeText(frame.type) + " frame");
        return true;
    }
    verifyLibraryFrame(frame, {opts_.ecrNumber, opts_.operatorNumber}, rec_.problems);
    lastFrame_ = frame;
    if (!answer(FaultPoint::AmountAnswer))
        return step_ != Step::Stopped;
    // Each reply type is the character after its request: '4' is answered with '5', 'I' with 'J'.
    // No ACK is awaited after 'J', so that dialogue ends with the write.
    const char reply = static_cast<char>(frame.type + 1);
    return sendFrame(FaultPoint::Reply, reply, reply == 'J' ? Step::Ended : Step::AckOfReply);
}

void TerminalLogic::begin(const Frame& approval) {
    // Queued plans go first, one to a dialogue. nextPlan is asked only when the queue is empty,
    // and the defaults serve when it is unset or returns nothing.
    if (queue_.empty()) {
        std::optional<Plan> next;
        if (opts_.nextPlan)
            next = opts_.nextPlan();
        plan_ = next ? std::move(*next) : opts_.defaults;
    } else {
        plan_ = std::move(queue_.front());
        queue_.pop_front();
    }
    lastFrame_ = approval;
}

// The faults at a point that change what the terminal says there.
std::vector<Fault> TerminalLogic::faultsAt(FaultPoint point) const {
    std::vector<Fault> faults;
    for (const auto& fault : plan_.faults)
        if (fault.point == point && fault.kind != Fault::Kind::Delay)
            faults.push_back(fault);
    return faults;
}

// Makes the delays at a point before the terminal speaks there. False when
// the terminal stops meanwhile.
bool TerminalLogic::pauseAt(FaultPoint point) {
    // Several delays at one point add up in plan order: 200 and 300 make 500 ms. A delay counts as
    // fired only once its pause has run to the end.
    for (const auto& fault : plan_.faults) {
        if (fault.point != point || fault.kind != Fault::Kind::Delay)
            continue;
        if (!line_.pause(std::chrono::milliseconds(fault.count))) {
            step_ = Step::Stopped;
            return false;
        }
        fire(fault);
    }
    return true;
}

// A silence fault among the point's faults turns the terminal silent for
// the rest of the dialogue, in place of whatever else was due there.
bool TerminalLogic::silenced(const std::vector<Fault>& faults) {
    // Only the silence fault is recorded as fired; the other faults found at this point are passed
    // over.
    for (const auto& fault : faults)
        if (fault.kind == Fault::Kind::Silence) {
            step_ = Step::Silent;
            fire(fault);
            return true;
        }
    return false;
}

// Sends ACK, or what the faults put in its place. True when the dialogue
// goes on.
bool TerminalLogic::answer(FaultPoint point) {
    // Delays come first, so a point can be both late and silent, or late and wrong.
    if (!pauseAt(point))
        return false;
    const auto faults = faultsAt(point);
    if (silenced(faults))
        return false;
    if (faults.empty())
        return write(std::string(1, ack));
    // Each fault's text is written in plan order instead of the ACK. The dialogue then ends, and
    // what the library still sends is recorded as unexpected until a new '1' frame comes.
    for (const auto& fault : faults) {
        if (!write(fault.text))
            return false;
        fire(fault);
    }
    step_ = Step::Ended;
    return false;
}

bool TerminalLogic::sendFrame(FaultPoint point, char type, Step next) {
    if (!pauseAt(point))
        return false;
    const auto faults = faultsAt(point);
    // True, unlike in answer(): the terminal has nothing more to send but must go on reading.
    if (silenced(faults))
        return true;
    const auto shaped = shapeFrame(
        type, [this](Field field) { return valueOf(field); }, faults);
    if (!write(shaped.bytes))
        return false;
    // A frame cut short by the library's close is recorded as far as it
    // went, and not at all when none of it went.
    if (written_ > 0) {
        rec_.frames.push_back(decodeFrame(shaped.bytes.substr(0, written_), Side::Terminal));
        rec_.frames.back().time = writeTime_;
    }
    if (shaped.hangUp) {
        line_.hangUp();
        step_ = Step::Stopped;
    }
    // The faults are recorded after a hang-up as well, so this must stay ahead of the return
    // below.
    for (const auto& fault : shaped.applied)
        fire(fault);
    if (shaped.hangUp)
        return false;
    tampered_ = shaped.tampered;
    // The type is taken from the bytes really sent, after the STX, because a fault may have
    // changed it. Later problem texts then name the frame the library saw.
    ackDueFor_ = shaped.bytes.size() > 1 ? shaped.bytes[1] : type;
    step_ = shaped.replaced ? Step::AckOfAbort : next;
    // With no ACK to come, as after 'J', the dialogue is complete now; otherwise onByte() sets
    // this when the reply's ACK arrives.
    rec_.complete = !shaped.replaced && next == Step::Ended;
    return true;
}

std::string TerminalLogic::valueOf(Field field) const {
    const Reply& reply = plan_.reply;
    // Repeats the library's value, or zeros of the field's width when its frame has no such field:
    // a missing amount becomes twelve zeros. A value set in the plan's reply goes before both.
    const auto echo = [&](Field f, std::size_t width) {
        return lastFrame_.field(f).value_or(std::string(width, '0'));
    };
    switch (field) {
    case Field::EcrNumber:
        return reply.ecrNumber.value_or(lastFrame_.field(field).value_or(opts_.ecrNumber));
    case Field::OperationCode:
        return echo(field, 1);
    case Field::TerminalId:
        return reply.terminalId;
    case Field::BookkeepingPeriod:
        return reply.bookkeepingPeriod;
    case Field::AuthorizationCode:
        return reply.authorizationCode;
    case Field::RetrievalReferenceNumber:
        return reply.retrievalReferenceNumber;
    case Field::Amount:
        return reply.amount.value_or(echo(field, 12));
    case Field::Cashback:
        return reply.cashback.value_or(echo(field, 12));
    case Field::LoyaltyPremium:
        return reply.loyaltyPremium.value_or(echo(field, 12));
    case Field::LoyaltyScheme:
        return echo(field, 6);
    case Field::CurrencyCode:
        return "978";
    case Field::OperatorNumber:
        return lastFrame_.field(field).value_or(opts_.operatorNumber);
    case Field::Cardholder:
        return reply.cardholder;
    case Field::ResponseCode:
        return "00";
    }
    return {};
}

// What the terminal writes while the library's port is closed is lost, as
// on a real line. False when the line failed or the terminal stops.
bool TerminalLogic::write(std::string_view bytes) {
    const auto written = line_.write(bytes);
    if (!written) {
        step_ = Step::Stopped;
        return false;
    }
    // This may be less than was asked for. sendFrame() reads it to record only the part of the
    // frame that went out.
    written_ = *written;
    writeTime_ = Clock::now();
    rec_.sent += bytes.substr(0, written_);
    if (opts_.onLine && written_ > 0)
        opts_.onLine(Chunk{Side::Terminal, writeTime_, std::string(bytes.substr(0, written_))});
    return true;
}

void TerminalLogic::fire(const Fault& fault) {
    rec_.faults.push_back(fault);
    // The counts run on over all dialogues, as closeRecord() does not reset them. fired_ has four
    // slots, so a FaultPoint added beyond them needs a larger array.
    ++fired_[static_cast<std::size_t>(fault.point)];
}

bool TerminalLogic::ackDue() const {
    return step_ == Step::AckOfAmountRequest || step_ == Step::AckOfReply ||
           step_ == Step::AckOfAbort;
}

void TerminalLogic::closeRecord(Close why) {
    // step_ and tampered_ still describe the old dialogue here, so these checks must run before
    // the reset below.
    if (why != Close::Stop && ackDue() && !tampered_)
        problem("no ACK for the " + typeText(ackDueFor_) + " frame");
    if ((why == Close::Sync || why == Close::PortClosed) && inFrame_)
        problem("an unfinished frame of " + std::to_string(frame_.size()) + " bytes");
    // A record without a byte in either direction is discarded, so closing twice in a row adds no
    // empty dialogue.
    if (!rec_.received.empty() || !rec_.sent.empty()) {
        closed_.push_back(std::move(rec_));
        if (closed_.size() > opts_.keepDialogues)
            closed_.erase(closed_.begin());
        if (opts_.onDialogue)
            opts_.onDialogue(closed_.back());
    }
    rec_ = Dialogue{};
    // Stopped is final: closing the record does not bring back a terminal that hung up or lost its
    // line.
    if (step_ != Step::Stopped)
        step_ = Step::Approval;
    inFrame_ = false;
    checkNext_ = false;
    frame_.clear();
    tampered_ = false;
}

} // namespace ruvsim::detail
