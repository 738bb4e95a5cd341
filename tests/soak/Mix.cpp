/*
 * Builds a dialogue from its index alone, by pairing a row of an operation table with a row of a
 * behaviour table, each chosen by the index modulo the table's size. Both tables are built on
 * first use and only read afterwards, so an index gives the same pairing every time. The faults
 * are copied into a fresh plan, which the caller can therefore move away without emptying the
 * table.
 */
#include "Mix.h"

#include "ruvsim/fault.hpp"

#include <utility>
#include <vector>

namespace {

using ruvsim::Fault;
using ruvsim::FaultPoint;

using Call = std::function<int32_t(void*, ResultCallback, ErrorCallback)>;

struct Operation {
    const char* name;
    Call call;
};

const std::vector<Operation>& operations() {
    static const std::vector<Operation> all = {
        {"functionOne",
         [](void* c, ResultCallback r, ErrorCallback e) { return functionOne(c, 1500, r, e); }},
        {"functionTwo",
         [](void* c, ResultCallback r, ErrorCallback e) { return functionTwo(c, 1500, r, e); }},
        {"functionThree", [](void* c, ResultCallback r,
                             ErrorCallback e) { return functionThree(c, 1500, 500, r, e); }},
        {"functionFour",
         [](void* c, ResultCallback r, ErrorCallback e) { return functionFour(c, 1500, r, e); }},
        {"functionFive",
         [](void* c, ResultCallback r, ErrorCallback e) { return functionFive(c, 1500, r, e); }},
        {"functionSix", [](void* c, ResultCallback r,
                           ErrorCallback e) { return functionSix(c, 1500, 500, r, e); }},
        {"functionSeven", [](void* c, ResultCallback r,
                             ErrorCallback e) { return functionSeven(c, 1500, 25, 7, r, e); }},
        {"functionEight", [](void* c, ResultCallback r,
                             ErrorCallback e) { return functionEight(c, 1500, 500, 25, 7, r, e); }},
        {"functionNine",
         [](void* c, ResultCallback r, ErrorCallback e) { return functionNine(c, 25, 7, r, e); }},
        {"functionA",
         [](void* c, ResultCallback r, ErrorCallback e) { return functionA(c, 25, 7, r, e); }},
        {"functionB",
         [](void* c, ResultCallback r, ErrorCallback e) { return functionB(c, 1500, 7, r, e); }},
        {"functionC",
         [](void* c, ResultCallback r, ErrorCallback e) { return functionC(c, r, e); }},
    };
    return all;
}

// The caller judges the outcome by `approves`, so it has to agree with `faults`: here it is true
// just for the rows without a fault.
struct Behaviour {
    const char* name;
    std::vector<Fault> faults;
    bool approves;
};

// The number of rows matters: with eight, which shares the factor 4 with the twelve operations,
// the pairs would repeat after 24 dialogues and 72 of the 96 would never occur.
const std::vector<Behaviour>& behaviours() {
    static const std::vector<Behaviour> all = {
        {"approved", {}, true},
        {"refuses the request for approval", {Fault::nak(FaultPoint::ApprovalAnswer)}, false},
        {"approved", {}, true},
        {"aborts in place of the reply", {Fault::abort(FaultPoint::Reply, "17")}, false},
        {"approved", {}, true},
        {"refuses the amount message", {Fault::nak(FaultPoint::AmountAnswer)}, false},
        {"replies from ECR 00",
         {Fault::fieldText(FaultPoint::Reply, ruvsim::Field::EcrNumber, "00")},
         false},
    };
    return all;
}

} // namespace

SoakDialogue soakDialogue(std::size_t index) {
    // Index 15, for example, takes row 15 % 12 = 3, functionFour, and row 15 % 7 = 1, the refused
    // request for approval.
    const Operation& op = operations()[index % operations().size()];
    const Behaviour& behaviour = behaviours()[index % behaviours().size()];
    ruvsim::Plan plan;
    plan.faults = behaviour.faults;
    return {op.name, behaviour.name, std::move(plan), behaviour.approves, op.call};
}
