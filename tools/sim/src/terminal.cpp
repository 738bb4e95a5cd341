/*
 * Runs the simulated terminal in its own thread, which takes one input at a time from the line and
 * passes it to the logic. Other threads queue plans, read the dialogues, or wait in sync() and
 * waitForFault(); they and the terminal's thread share one mutex and one condition variable. Plans
 * are validated before the logic may play them.
 */
#include "ruvsim/terminal.hpp"

#include "terminal_logic.hpp"
#include "threads.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>
#include <system_error>

namespace ruvsim {
namespace {

void requireWidth(const std::string& value, std::size_t width, Field field) {
    if (value.size() != width)
        throw std::invalid_argument(std::string(fieldName(field)) + " \"" + value + "\" needs " +
                                    std::to_string(width) + " characters");
}

using Close = detail::TerminalLogic::Close;

} // namespace

// Throws std::invalid_argument at the first value that does not fit. Most fields need an exact
// width, since their text goes into the frame without padding; optional ones are checked only when
// set.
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
    // The count sent before the characters has two digits.
    if (r.cardholder.size() > 99)
        throw std::invalid_argument("CardholderId holds at most 99 characters");
    for (const auto& fault : plan.faults)
        if (!fault.fitsPoint())
            throw std::invalid_argument("fault " + fault.describe() + " cannot happen there");
}

// The terminal's thread: it takes what the line brings and hands it to the
// logic, under the lock that sync(), waitForFault() and dialogues() share.
class Terminal::Impl {
  public:
    Impl(std::unique_ptr<LineEnd> line, Options options)
        : opts_(std::move(options)), line_(std::move(line)), logic_(*line_, opts_) {
        validatePlan(opts_.defaults);
        // sync() returns the latest closed dialogue, so at least one has to be kept.
        opts_.keepDialogues = std::max<std::size_t>(1, opts_.keepDialogues);
    }

    ~Impl() { stop(); }

    void start() {
        // The new thread can wait for input meanwhile, but handles none until start() lets go of
        // the lock.
        std::lock_guard lock(mu_);
        if (started_)
            throw std::logic_error("a Terminal starts once");
        started_ = true;
        alive_ = true;
        thread_ = detail::Thread([this] { run(); });
    }

    void stop() {
        // The lock is not held up to the join: run() takes it for every input, and joining under
        // it could wait forever. The line is closed once the thread is gone.
        line_->wake();
        if (thread_.joinable())
            thread_.join();
        std::lock_guard lock(mu_);
        line_->close();
        logic_.closeRecord(Close::Stop);
        alive_ = false;
        // Calls still waiting in sync() or waitForFault() see that the terminal is no longer alive
        // and return.
        cv_.notify_all();
    }

    bool running() const {
        std::lock_guard lock(mu_);
        return alive_;
    }

    void enqueue(Plan plan) {
        validatePlan(plan);
        std::lock_guard lock(mu_);
        logic_.enqueue(std::move(plan));
    }

    // Sends a mark down the line behind the bytes already there. Once the thread meets it, those
    // bytes have been played and the dialogue is closed. Each call waits for its own number: with
    // 3 marks done, two callers wait for 4 and 5, and the next mark releases only the first.
    Dialogue sync() {
        if (!line_->marks())
            throw std::logic_error("sync() needs the line's slave end");
        std::unique_lock lock(mu_);
        if (alive_) {
            const auto target = ++syncsWanted_;
            // The thread needs the lock to go on taking input while the mark is written.
            lock.unlock();
            const bool marked = line_->mark();
            // Kept at once, as taking the lock may change errno.
            const int error = errno;
            lock.lock();
            // A line hung up by a fault refuses the mark; the thread has
            // stopped then.
            if (!marked && alive_)
                throw std::system_error(error, std::generic_category(), "sync write");
            cv_.wait(lock, [&] { return syncsDone_ >= target || !alive_; });
            // The count decides, not alive_: the terminal may have met the mark and stopped before
            // this thread woke.
            if (syncsDone_ >= target)
                return last();
        }
        // No thread is left to meet a mark, so the record is closed directly.
        logic_.closeRecord(Close::Sync);
        return last();
    }

    // Each firing releases one call. If a fault has fired twice before anyone asks, two calls
    // return true at once and a third waits for another firing or the limit.
    bool waitForFault(FaultPoint point, std::chrono::milliseconds limit) {
        const auto i = static_cast<std::size_t>(point);
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, limit, [&] { return logic_.fired(point) > released_[i] || !alive_; });
        // The wait also ends on a timeout or a stop, so the count is looked at again. A fault that
        // itself stopped the terminal still gives true.
        if (logic_.fired(point) <= released_[i])
            return false;
        ++released_[i];
        return true;
    }

    std::vector<Dialogue> dialogues() const {
        std::lock_guard lock(mu_);
        return logic_.dialogues();
    }

  private:
    // Needs mu_ held. Before any dialogue has closed it gives an empty one.
    Dialogue last() const {
        const auto& closed = logic_.dialogues();
        return closed.empty() ? Dialogue{} : closed.back();
    }

    void run() {
        for (bool go = true; go;) {
            // Waits without the lock, or every other call would be held up until the line brings
            // something.
            const LineEnd::Input input = line_->next();
            std::lock_guard lock(mu_);
            switch (input.kind) {
            case LineEnd::Input::Kind::Bytes:
                go = logic_.play(input);
                break;
            case LineEnd::Input::Kind::Closed:
                logic_.closeRecord(Close::PortClosed);
                break;
            case LineEnd::Input::Kind::Marked:
                // The record is closed before the count goes up, both under one lock, so a
                // released sync() finds its dialogue.
                logic_.closeRecord(Close::Sync);
                ++syncsDone_;
                break;
            case LineEnd::Input::Kind::Stopped:
                go = false;
                break;
            }
            // Under the same lock as what ended it: whoever sees the fault
            // that stopped the terminal also sees it stopped.
            alive_ = go;
            // Waiters have different conditions, so all are woken and each checks its own.
            cv_.notify_all();
        }
    }

    // The order of these members matters: logic_ is built from opts_ and line_, so both must come
    // before it.
    Options opts_;
    std::unique_ptr<LineEnd> line_;
    detail::TerminalLogic logic_;
    detail::Thread thread_;
    mutable detail::Mutex mu_;
    detail::ConditionVariable cv_;
    bool started_ = false;
    bool alive_ = false;
    // The firings already handed to waitForFault(), indexed by the value of the FaultPoint, which
    // must stay below four.
    std::array<unsigned, 4> released_{};
    unsigned long syncsWanted_ = 0;
    unsigned long syncsDone_ = 0;
};

Terminal::Terminal(std::unique_ptr<LineEnd> line, Options options)
    : impl_(std::make_unique<Impl>(std::move(line), std::move(options))) {}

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
