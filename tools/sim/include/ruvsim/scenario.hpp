// Scenario files: what the simulated terminal does in each dialogue, as
// text. One block of lines per dialogue, blocks separated by `next`:
//
//   # a declined card, then a payment
//   fault request:abort:30
//   next
//   reply terminal-id=T0000001 cardholder=4111111111111111
//   repeat 2
//   cycle
//
//   reply NAME=VALUE...  reply fields: terminal-id, period, auth-code, rrn,
//                        cardholder, ecr, amount, cashback, loyalty-premium;
//                        a value with blanks in double quotes
//   fault POINT:KIND     a fault, as parseFault reads it
//   repeat N             the block serves N dialogues in a row
//   next                 the next block begins
//   cycle                after the last block, start again with the first
//
// Every block starts from a base plan (the command line's reply fields and
// faults) and changes it. tools/sim/scenarios/README.md documents the format
// for people.
#ifndef RUVSIM_SCENARIO_HPP
#define RUVSIM_SCENARIO_HPP

#include "ruvsim/dialogue.hpp"

#include <functional>
#include <iosfwd>
#include <optional>
#include <vector>

namespace ruvsim {

struct Scenario {
    std::vector<Plan> plans; // one for each dialogue, repeats spelled out
    bool cycle = false;
};

// Throws std::invalid_argument naming the line that does not read, or whose
// block's plan validatePlan refuses.
Scenario readScenario(std::istream& in, const Plan& base);

// For Options::nextPlan: the plans in turn, then again from the first when
// the scenario cycles, then nothing.
std::function<std::optional<Plan>()> planSource(Scenario scenario);

} // namespace ruvsim

#endif
