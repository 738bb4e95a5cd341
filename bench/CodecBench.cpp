// The message codec, per call: buildFrame and unwrapFrame on payloads of
// the protocol's sizes, and build and parse of every message type.
#include "AmountMessages.h"
#include "AuthorisationMessages.h"
#include "Frame.h"
#include "OpeningMessages.h"
#include "PeriodClosingMessages.h"

#include <benchmark/benchmark.h>

#include <exception>
#include <string>
#include <utility>

namespace {

using namespace ruvpos;

// Payloads as they travel, ECR number 01, operator 0001. A reply's head
// (type, ECR number, operation code) is followed by the terminal id,
// bookkeeping period, authorisation code and retrieval reference number.
const std::string amount = "000000001500";
// Like amount, a zero-padded field of twelve digits, so the payloads below can join such fields
// without separators.
const std::string cashback = "000000000200";
const std::string premium = "000000000300";
const std::string scheme = "000042";
// Every reply payload below puts its own four characters in front: "5011" is type 5, ECR number
// 01, operation code 1, and "B018" is type B, 01, 8.
const std::string replyHead = "12345678000001A1B2C3000000000000001";
// A two-digit count and then that many characters: 16, followed by twelve masked characters and
// four digits.
const std::string cardholder = "16************1234";

// Times only buildFrame. DoNotOptimize keeps the unused result from being optimised away, and the
// label gives the payload size so that times of different lengths can be compared.
void frameBuild(benchmark::State& state, const std::string& payload) {
    for (auto _ : state) {
        benchmark::DoNotOptimize(buildFrame(payload));
    }
    state.SetLabel(std::to_string(payload.size()) + " payload bytes");
}

void frameUnwrap(benchmark::State& state, const std::string& payload) {
    // Built once outside the loop, so the cost of framing stays out of the unwrap time.
    const std::string frame = buildFrame(payload);
    for (auto _ : state) {
        benchmark::DoNotOptimize(unwrapFrame(frame));
    }
    state.SetLabel(std::to_string(frame.size()) + " frame bytes");
}

// The message is filled by parsing its frame; building it again must give
// the same frame, which proves the payload right before anything is timed.
template <typename Message> bool filled(Message& message, const std::string& frame) {
    try {
        message.parse(frame);
    } catch (const std::exception&) {
        // An exception from parse counts as a payload that does not fit, so the caller skips one
        // benchmark and the rest still run.
        return false;
    }
    return message.build() == frame;
}

// One message is filled before the loop and built over and over, so the time covers build alone
// and not parsing or construction.
template <typename Message> void messageBuild(benchmark::State& state, const std::string& payload) {
    Message message;
    if (!filled(message, buildFrame(payload))) {
        // SkipWithError only marks the run as failed; the return is what keeps the timing loop
        // from being entered.
        state.SkipWithError("the payload does not rebuild");
        return;
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(message.build());
    }
}

template <typename Message> void messageParse(benchmark::State& state, const std::string& payload) {
    const std::string frame = buildFrame(payload);
    Message message;
    if (!filled(message, frame)) {
        state.SkipWithError("the payload does not rebuild");
        return;
    }
    // The same object is parsed into each time, after filled has already parsed this frame once.
    // The figure is therefore for refilling a used message, not for a freshly constructed one.
    for (auto _ : state) {
        message.parse(frame);
        // There is no result to hand to DoNotOptimize, so this makes the compiler treat the fields
        // that parse wrote as observed.
        benchmark::ClobberMemory();
    }
}

// Registers the build and the parse benchmark of one message class under a shared suffix, such as
// build/1_RequestApproval1 and parse/1_RequestApproval1.
template <typename Message> void both(const std::string& type, const std::string& payload) {
    benchmark::RegisterBenchmark(("build/" + type).c_str(), messageBuild<Message>, payload);
    benchmark::RegisterBenchmark(("parse/" + type).c_str(), messageParse<Message>, payload);
}

void registerBenchmarks() {
    // The cardholder field at its largest two-digit count: "99" and 99 characters, 101 in all,
    // against 18 for the short one above.
    const std::string longest =
        "B018" + replyHead + amount + cashback + premium + "99" + std::string(99, '*');
    // The list lives only as long as this loop, while the benchmarks run later from main. That
    // works because RegisterBenchmark stores its own copies of the name and the payload.
    for (const auto& [name, payload] :
         {std::pair<std::string, std::string>{"request_approval", "101"},
          {"reply_5", "5011" + replyHead + amount + cardholder},
          {"reply_B_99_cardholder", longest}}) {
        benchmark::RegisterBenchmark(("buildFrame/" + name).c_str(), frameBuild, payload);
        benchmark::RegisterBenchmark(("unwrapFrame/" + name).c_str(), frameUnwrap, payload);
    }

    both<RequestApproval1>("1_RequestApproval1", "101");
    both<AbortMessage2>("2_AbortMessage2", "20117");
    both<AscAmount3>("3_AscAmount3", "301");
    // Types 4 and 6 share the class SendAmount6. The type 6 payload further down differs in its
    // head and in carrying cashback before the operator number.
    both<SendAmount6>("4_SendAmount6", "4011" + amount + "978" + "0001");
    both<Authorisation5>("5_Authorisation5", "5011" + replyHead + amount + cardholder);
    both<SendAmount6>("6_SendAmount6", "6013" + amount + "978" + cashback + "0001");
    both<Authorisation7>("7_Authorisation7", "7013" + replyHead + amount + cashback + cardholder);
    both<SendAmount8>("8_SendAmount8", "8017" + amount + premium + scheme + "978" + "0001");
    both<Authorisation9>("9_Authorisation9", "9017" + replyHead + amount + premium + cardholder);
    both<SendAmountA>("A_SendAmountA",
                      "A018" + amount + cashback + premium + scheme + "978" + "0001");
    both<AuthorisationB>("B_AuthorisationB",
                         "B018" + replyHead + amount + cashback + premium + cardholder);
    both<SendAmountC>("C_SendAmountC", "C019" + premium + scheme + "0001");
    both<AuthorisationD>("D_AuthorisationD", "D019" + replyHead + premium + cardholder);
    both<SendAmountE>("E_SendAmountE", "E01A" + premium + scheme + "978" + "0001");
    both<AuthorisationF>("F_AuthorisationF", "F01A" + replyHead + premium + cardholder);
    both<SendAmountG>("G_SendAmountG", "G01B" + amount + scheme + "978" + "0001");
    both<AuthorisationH>("H_AuthorisationH", "H01B" + replyHead + amount + cardholder);
    both<ClosePeriodI>("I_ClosePeriodI", "I01C0001");
    // The shortest reply here: the head alone, with neither an amount nor a cardholder field.
    both<ClosePeriodResponseJ>("J_ClosePeriodResponseJ", "J01C" + replyHead);
}

} // namespace

// Registration has to come before RunSpecifiedBenchmarks, which runs what is registered by then,
// filtered by the command line.
int main(int argc, char** argv) {
    registerBenchmarks();
    benchmark::Initialize(&argc, argv);
    // Initialize has removed the flags it knows from argv, so whatever is left is a mistyped or
    // unsupported argument and ends the program before any timing.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
