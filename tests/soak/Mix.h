#ifndef RUVPOS_SOAK_MIX_H
#define RUVPOS_SOAK_MIX_H

#include "RuvPosInterface.h"

#include "ruvsim/dialogue.hpp"

#include <cstddef>
#include <functional>
#include <string>

// One dialogue of the soak: an exported operation, called with fixed
// numbers, against a terminal that behaves as the plan says.
struct SoakDialogue {
    std::string operation;
    std::string behaviour;
    ruvsim::Plan plan;
    bool approves;
    std::function<int32_t(void* context, ResultCallback, ErrorCallback)> call;
};

// The index-th dialogue: the twelve operations in turn, against a cycle of
// seven behaviours (approvals, refusals, aborts, a rejected reply). Seven
// and twelve share no factor, so every pairing comes round every 84.
SoakDialogue soakDialogue(std::size_t index);

#endif
