// The twelve dialogues the exported operations run, as the receive-path fuzz
// target drives them: the driver on a Functions object with the texts the
// operations format from fixed numbers, the request it writes, and the
// reply it reads.
#ifndef RUVPOS_FUZZ_RECEIVEDIALOGUES_H
#define RUVPOS_FUZZ_RECEIVEDIALOGUES_H

#include "Functions.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct ReceiveDialogue {
    std::function<void(ruvpos::Functions&)> run;
    // The payload of the amount message or closing request, for ECR number
    // 01 and operator number 0001.
    std::string requestPayload;
    char reply;
    // Bytes of the reply read after its first two: the rest of the fixed
    // part for a counted reply, the whole rest for the closing reply.
    std::size_t replyRest;
};

const std::vector<ReceiveDialogue>& receiveDialogues();

#endif
