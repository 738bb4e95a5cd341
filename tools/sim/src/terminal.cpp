#include "ruvsim/terminal.hpp"

#include "line.hpp"
#include "port_watch.hpp"
#include "ruvsim/pty.hpp"
#include "shaping.hpp"
#include "verify.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <poll.h>
#include <stdexcept>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace ruvsim {
namespace {

// Written by sync() from the library's end, and taken as such only when
// the terminal has that end. The library sends only text, STX, ETX and ACK,
// so this byte never belongs to a dialogue.
constexpr char sentinel = '\xFF';

enum class Step {
    Approval,           // waiting for the request for approval
    AckOfAmountRequest, // '3' sent
    Amount,             // waiting for the amount message or 'I'
    AckOfReply,         // reply sent
    AckOfAbort,         // abort, or a frame of another type, sent
    Ended,              // nothing more is due from the library
    Silent,             // a silence fault: read, answer nothing
    Stopped,            // stopping, hung up, or the line failed
};

enum class Close { Sync, NewDialogue, PortClosed, Stop };

void requireWidth(const std::string& value, std::size_t width, Field field) {
    if (value.size() != width)
        throw std::invalid_argument(std::string(fieldName(field)) + " \"" + value + "\" needs " +
                                    std::to_string(width) + " characters");
}

} // namespace

void validatePlan(const Plan& plan) {
    const Reply& r = plan.reply;
    requireWidth(r.terminalId, 8, Field::TerminalId);
    requireWidth(r.bookkeepingPeriod, 6, Field::BookkeepingPeriod);
    requireWidth(r.authorizationCode, 6, Field::AuthorizationCode);
    requireWidth(r.retrievalReferenceNumber, 15, Field::RetrievalReferenceNumber);
    if (r.ecrNumber)
        requireWidth(*r.ecrNumber, 2, Field::EcrNumber);
    for (const auto& [value, field] : {std::pair{&r.amount, Field::Amount},
                                       {&r.cashback, Field::Cashback},
                                       {&r.loyaltyPremium, Field::LoyaltyPremium}})
        if (*value)
            requireWidth(**value, 12, field);
    if (r.cardholder.size() > 99)
        throw std::invalid_argument("CardholderId holds at most 99 characters");
    for (const auto& fault : plan.faults)
        if (!fault.fitsPoint())
            throw std::invalid_argument("fault " + fault.describe() + " cannot happen there");
}

namespace {

bool hasInput(int fd) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

} // namespace

class Terminal::Impl {
  public:
    Impl(int fd, Options options) : opts_(std::move(options)), fd_(fd), line_(fd, opts_.lineRate) {
        // A throw leaves fd to the caller.
        validatePlan(opts_.defaults);
        opts_.keepDialogues = std::max<std::size_t>(1, opts_.keepDialogues);
        if (opts_.dropInputOnClose) {
            if (opts_.slaveFd < 0)
                throw std::invalid_argument("dropping input on close needs the line's slave end");
            watch_.emplace(opts_.slaveFd);
            line_.watch(watch_->fd());
        }
    }

    ~Impl() { stop(); }

    void start() {
        std::lock_guard lock(mu_);
        if (started_ || fd_ < 0)
            throw std::logic_error("a Terminal starts once");
        started_ = true;
        alive_ = true;
        thread_ = std::thread([this] { run(); });
    }

    void stop() {
        line_.wake();
        if (thread_.joinable())
            thread_.join();
        std::lock_guard lock(mu_);
        if (fd_ >= 0)
            ::close(fd_);
        fd_ = -1;
        closeRecord(Close::Stop);
        alive_ = false;
        cv_.notify_all();
    }

    bool running() const {
        std::lock_guard lock(mu_);
        return alive_;
    }

    void enqueue(Plan plan) {
        validatePlan(plan);
        std::lock_guard lock(mu_);
        queue_.push_back(std::move(plan));
    }

    Dialogue sync() {
        if (opts_.slaveFd < 0)
            throw std::logic_error("sync() needs the line's slave end");
        std::unique_lock lock(mu_);
        if (alive_) {
            const auto target = ++syncsWanted_;
            lock.unlock();
            ssize_t n;
            while ((n = ::write(opts_.slaveFd, &sentinel, 1)) < 0 && errno == EINTR) {
            }
            const int error = errno;
            lock.lock();
            // A line hung up by a fault refuses the write; the thread has
            // stopped then.
            if (n != 1 && alive_)
                throw std::system_error(error, std::generic_category(), "sync write");
            cv_.wait(lock, [&] { return syncsDone_ >= target || !alive_; });
            if (syncsDone_ >= target)
                return closed_.empty() ? Dialogue{} : closed_.back();
        }
        closeRecord(Close::Sync);
        return closed_.empty() ? Dialogue{} : closed_.back();
    }

    bool waitForFault(FaultPoint point, std::chrono::milliseconds limit) {
        const auto i = static_cast<std::size_t>(point);
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return fired_[i] > released_[i] || !alive_; });
        if (fired_[i] <= released_[i])
            return false;
        ++released_[i];
        return true;
    }

    std::vector<Dialogue> dialogues() const {
        std::lock_guard lock(mu_);
        return closed_;
    }

  private:
    void run() {
        for (;;) {
            const auto wait = line_.waitReadable();
            if (wait == detail::Line::Wait::Woken)
                break;
            std::lock_guard lock(mu_);
            if (wait == detail::Line::Wait::Watched)
                notePortClosed();
            else if (!readChunk())
                break;
            if (staleDue_ && !dropStale())
                break;
        }
        std::lock_guard lock(mu_);
        alive_ = false;
        cv_.notify_all();
    }

    // One read from the line, played byte by byte. False when the terminal
    // can go on no longer.
    bool readChunk() {
        char buffer[256];
        const ssize_t n = ::read(fd_, buffer, sizeof buffer);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return true;
        if (n <= 0)
            return false;
        chunkTime_ = Clock::now();
        const std::string_view bytes(buffer, static_cast<std::size_t>(n));
        if (opts_.onLine) {
            Chunk chunk{Side::Library, chunkTime_, std::string(bytes)};
            if (opts_.slaveFd >= 0)
                chunk.bytes.erase(std::remove(chunk.bytes.begin(), chunk.bytes.end(), sentinel),
                                  chunk.bytes.end());
            if (!chunk.bytes.empty())
                opts_.onLine(chunk);
        }
        for (const char byte : bytes)
            if (!onByte(byte))
                return false;
        return true;
    }

    // Takes the watch's events; after a close of the library's port the
    // terminal writes nothing until the next request for approval.
    void notePortClosed() {
        if (watch_ && watch_->closed()) {
            portClosed_ = true;
            staleDue_ = true;
        }
    }

    bool libraryClosed() {
        notePortClosed();
        return portClosed_;
    }

    // The library has closed its port. What it wrote before it closed is
    // read first, so that it stays in its dialogue's record; a request for
    // approval among it starts the next dialogue itself (see onFrame).
    bool dropStale() {
        while (hasInput(fd_))
            if (!readChunk())
                return false;
        if (staleDue_) {
            staleDue_ = false;
            // The library's last bytes can still be on their way through the
            // pty when its close is seen. A marker written now from its end
            // arrives after them; the record is closed when it does.
            ssize_t n;
            while ((n = ::write(opts_.slaveFd, &sentinel, 1)) < 0 && errno == EINTR) {
            }
            if (n != 1)
                return false;
            closeMarks_.push_back(dialoguesBegun_);
        }
        return true;
    }

    // Each returns false when the terminal can go on no longer: stopped,
    // hung up, or the line failed.
    bool onByte(char byte) {
        if (byte == sentinel && opts_.slaveFd >= 0 && !closeMarks_.empty()) {
            // Everything the library wrote before it closed its port has been
            // read. Unless its next operation has begun since, what the
            // terminal sent that it left unread is stale.
            const unsigned begunAtClose = closeMarks_.front();
            closeMarks_.pop_front();
            if (portClosed_ && begunAtClose == dialoguesBegun_) {
                tcflush(opts_.slaveFd, TCIFLUSH);
                closeRecord(Close::PortClosed);
            }
            return true;
        }
        if (byte == sentinel && opts_.slaveFd >= 0) {
            // Whatever the library left unread would reach its next
            // operation; a real port drops its input when it is closed.
            tcflush(opts_.slaveFd, TCIFLUSH);
            closeRecord(Close::Sync);
            ++syncsDone_;
            cv_.notify_all();
            return true;
        }
        rec_.received += byte;
        if (step_ == Step::Silent)
            return true;
        if (inFrame_) {
            frame_ += byte;
            if (!checkNext_) {
                checkNext_ = byte == etx;
                return true;
            }
            inFrame_ = false;
            Frame frame = decodeFrame(std::move(frame_), Side::Library);
            frame.time = chunkTime_;
            return onFrame(std::move(frame));
        }
        if (byte == stx) {
            inFrame_ = true;
            checkNext_ = false;
            frame_.assign(1, byte);
            return true;
        }
        if (ackDue()) {
            rec_.acks += byte;
            if (byte != ack)
                problem("expected ACK for the " + detail::typeText(ackDueFor_) + " frame, got " +
                        detail::byteText(byte));
            if (step_ == Step::AckOfAmountRequest) {
                step_ = Step::Amount;
            } else {
                rec_.complete = step_ == Step::AckOfReply;
                step_ = Step::Ended;
            }
            return true;
        }
        problem("unexpected byte " + detail::byteText(byte) + " outside a frame");
        return true;
    }

    bool onFrame(Frame frame) {
        if (frame.type == '1' && (libraryClosed() || step_ != Step::Approval)) {
            // A new dialogue: whatever the library left of this one stays in
            // the old record. After the library's port closed, what the
            // terminal sent before is stale; nothing has been sent since.
            rec_.received.resize(rec_.received.size() - frame.bytes.size());
            if (portClosed_)
                tcflush(opts_.slaveFd, TCIFLUSH);
            closeRecord(portClosed_ ? Close::PortClosed : Close::NewDialogue);
            rec_.received = frame.bytes;
            portClosed_ = false;
            staleDue_ = false;
        }
        rec_.frames.push_back(frame);
        const detail::Expected expected{opts_.ecrNumber, opts_.operatorNumber};
        switch (step_) {
        case Step::Approval:
            if (frame.type != '1') {
                problem("expected a request for approval '1', got the " +
                        detail::typeText(frame.type) + " frame");
                return true;
            }
            detail::verifyLibraryFrame(frame, expected, rec_.problems);
            begin(frame);
            if (!answer(FaultPoint::ApprovalAnswer))
                return step_ != Step::Stopped;
            return sendFrame(FaultPoint::AmountRequest, '3', Step::AckOfAmountRequest);
        case Step::AckOfAmountRequest:
            if (!tampered_ && isAmountType(frame.type))
                problem("no ACK for the '3' frame");
            step_ = Step::Amount;
            return onAmount(frame, expected);
        case Step::Amount:
            return onAmount(frame, expected);
        default:
            problem("unexpected " + detail::typeText(frame.type) +
                    " frame after the terminal's last frame");
            return true;
        }
    }

    bool onAmount(const Frame& frame, const detail::Expected& expected) {
        if (!isAmountType(frame.type)) {
            problem("expected an amount message or 'I', got the " + detail::typeText(frame.type) +
                    " frame");
            return true;
        }
        detail::verifyLibraryFrame(frame, expected, rec_.problems);
        lastFrame_ = frame;
        if (!answer(FaultPoint::AmountAnswer))
            return step_ != Step::Stopped;
        const char reply = static_cast<char>(frame.type + 1);
        return sendFrame(FaultPoint::Reply, reply, reply == 'J' ? Step::Ended : Step::AckOfReply);
    }

    void begin(const Frame& approval) {
        ++dialoguesBegun_;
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
    std::vector<Fault> faultsAt(FaultPoint point) const {
        std::vector<Fault> faults;
        for (const auto& fault : plan_.faults)
            if (fault.point == point && fault.kind != Fault::Kind::Delay)
                faults.push_back(fault);
        return faults;
    }

    // Makes the delays at a point before the terminal speaks there. False
    // when the terminal stops meanwhile.
    bool pauseAt(FaultPoint point) {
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

    // Sends ACK, or what the faults put in its place. True when the
    // dialogue goes on.
    bool answer(FaultPoint point) {
        if (!pauseAt(point))
            return false;
        const auto faults = faultsAt(point);
        for (const auto& fault : faults)
            if (fault.kind == Fault::Kind::Silence) {
                step_ = Step::Silent;
                fire(fault);
                return false;
            }
        if (faults.empty())
            return write(std::string(1, ack));
        for (const auto& fault : faults) {
            if (!write(fault.text))
                return false;
            fire(fault);
        }
        step_ = Step::Ended;
        return false;
    }

    bool sendFrame(FaultPoint point, char type, Step next) {
        if (!pauseAt(point))
            return false;
        const auto faults = faultsAt(point);
        for (const auto& fault : faults)
            if (fault.kind == Fault::Kind::Silence) {
                step_ = Step::Silent;
                fire(fault);
                return true;
            }
        const auto shaped = detail::shapeFrame(
            type, [this](Field field) { return valueOf(field); }, faults);
        if (!write(shaped.bytes))
            return false;
        // A frame cut short by the library's close is recorded as far as it
        // went, and not at all when none of it went.
        if (written_ > 0) {
            rec_.frames.push_back(decodeFrame(shaped.bytes.substr(0, written_), Side::Terminal));
            rec_.frames.back().time = writeTime_;
        }
        if (shaped.hangUp)
            hangUp();
        for (const auto& fault : shaped.applied)
            fire(fault);
        if (shaped.hangUp)
            return false;
        tampered_ = shaped.tampered;
        ackDueFor_ = shaped.bytes.size() > 1 ? shaped.bytes[1] : type;
        step_ = shaped.replaced ? Step::AckOfAbort : next;
        rec_.complete = !shaped.replaced && next == Step::Ended;
        return true;
    }

    std::string valueOf(Field field) const {
        const Reply& reply = plan_.reply;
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

    // What the terminal writes while the library's port is closed is lost,
    // as on a real line. False when the line failed or the terminal stops.
    bool write(std::string_view bytes) {
        written_ = 0;
        // A paced write stops early when the watch has news; it goes on
        // unless the news is a close.
        while (written_ < bytes.size() && !libraryClosed()) {
            const auto part = bytes.substr(written_);
            const auto written = line_.write(part);
            if (!written) {
                step_ = Step::Stopped;
                return false;
            }
            written_ += *written;
            writeTime_ = Clock::now();
            rec_.sent += part.substr(0, *written);
            if (opts_.onLine && *written > 0)
                opts_.onLine(
                    Chunk{Side::Terminal, writeTime_, std::string(part.substr(0, *written))});
        }
        return true;
    }

    // Closes the line after a cut frame, once the library has read what was
    // sent: a pty drops the slave's unread input when its master closes.
    void hangUp() {
        if (opts_.slaveFd >= 0) {
            // A library that closed its port reads no more.
            while (hasInput(opts_.slaveFd) && !libraryClosed())
                if (!line_.pause(std::chrono::milliseconds(1)))
                    break;
        } else {
            tcdrain(fd_);
        }
        alive_ = false;
        ::close(fd_);
        fd_ = -1;
        step_ = Step::Stopped;
    }

    void fire(const Fault& fault) {
        rec_.faults.push_back(fault);
        ++fired_[static_cast<std::size_t>(fault.point)];
        cv_.notify_all();
    }

    void problem(std::string text) { rec_.problems.push_back(std::move(text)); }

    bool ackDue() const {
        return step_ == Step::AckOfAmountRequest || step_ == Step::AckOfReply ||
               step_ == Step::AckOfAbort;
    }

    void closeRecord(Close why) {
        if (why != Close::Stop && ackDue() && !tampered_)
            problem("no ACK for the " + detail::typeText(ackDueFor_) + " frame");
        if ((why == Close::Sync || why == Close::PortClosed) && inFrame_)
            problem("an unfinished frame of " + std::to_string(frame_.size()) + " bytes");
        if (!rec_.received.empty() || !rec_.sent.empty()) {
            closed_.push_back(std::move(rec_));
            if (closed_.size() > opts_.keepDialogues)
                closed_.erase(closed_.begin());
            if (opts_.onDialogue)
                opts_.onDialogue(closed_.back());
        }
        rec_ = Dialogue{};
        if (step_ != Step::Stopped)
            step_ = Step::Approval;
        inFrame_ = false;
        checkNext_ = false;
        frame_.clear();
        tampered_ = false;
    }

    Options opts_;
    int fd_;
    detail::Line line_;
    std::optional<detail::PortWatch> watch_;
    std::thread thread_;
    mutable std::mutex mu_;
    std::condition_variable cv_;
    bool started_ = false;
    bool alive_ = false;
    std::deque<Plan> queue_;
    std::vector<Dialogue> closed_;

    // The dialogue being played.
    Dialogue rec_;
    Plan plan_;
    Step step_ = Step::Approval;
    std::string frame_; // the library's frame being read
    bool inFrame_ = false;
    bool checkNext_ = false;      // ETX seen: the next byte is the check byte
    bool tampered_ = false;       // the frame whose ACK is due carries a fault
    char ackDueFor_ = 0;          // its type
    Frame lastFrame_;             // the library's frame being answered
    Clock::time_point chunkTime_; // when the bytes being played were read
    std::size_t written_ = 0;     // of the last write
    Clock::time_point writeTime_; // when it ended
    // The library closed its port: the terminal sends nothing until its next
    // request for approval, and what it sent before is still to be dropped.
    bool portClosed_ = false;
    bool staleDue_ = false;
    // Markers written after a close of the library's port, each with the
    // number of dialogues begun when it was written.
    std::deque<unsigned> closeMarks_;
    unsigned dialoguesBegun_ = 0;

    std::array<unsigned, 4> fired_{};
    std::array<unsigned, 4> released_{};
    unsigned long syncsWanted_ = 0;
    unsigned long syncsDone_ = 0;
};

Terminal::Terminal(int fd, Options options) {
    try {
        impl_ = std::make_unique<Impl>(fd, std::move(options));
    } catch (...) {
        ::close(fd);
        throw;
    }
}

namespace {

Options onPty(Pty& pty, Options options) {
    options.slaveFd = pty.slaveFd();
    return options;
}

} // namespace

Terminal::Terminal(Pty& pty, Options options)
    : Terminal(pty.releaseMaster(), onPty(pty, std::move(options))) {}

Terminal::~Terminal() = default;

void Terminal::start() {
    impl_->start();
}
void Terminal::stop() {
    impl_->stop();
}
bool Terminal::running() const {
    return impl_->running();
}
void Terminal::enqueue(Plan plan) {
    impl_->enqueue(std::move(plan));
}
Dialogue Terminal::sync() {
    return impl_->sync();
}
bool Terminal::waitForFault(FaultPoint point, std::chrono::milliseconds limit) {
    return impl_->waitForFault(point, limit);
}
std::vector<Dialogue> Terminal::dialogues() const {
    return impl_->dialogues();
}

} // namespace ruvsim
