// What a dialogue may come to on a given line, worked out from the
// terminal's bytes alone with the link layer's read plans: the library reads
// the answer to each frame as one byte, the amount request as 6 bytes, an
// abort (or any frame of an unexpected type) as 8, and a reply as its head,
// its fixed part and, when counted, its count and that many characters with
// ETX and the check byte. Whether a parse accepts a frame is left open: each
// frame the library reads may be refused, which ends the dialogue there.
#ifndef RUVPOS_FUZZ_RECEIVEMODEL_H
#define RUVPOS_FUZZ_RECEIVEMODEL_H

#include "ReceiveDialogues.h"

#include <cstddef>
#include <string>
#include <vector>

struct ReceiveOutcome {
    bool completed;
    std::size_t read;    // bytes taken from the line
    std::string written; // every byte the library wrote

    bool operator==(const ReceiveOutcome& other) const {
        return completed == other.completed && read == other.read && written == other.written;
    }
};

// Every outcome the dialogue may have on `line`, which holds more bytes than
// any dialogue reads.
std::vector<ReceiveOutcome> possibleOutcomes(const ReceiveDialogue& dialogue,
                                             const std::string& line);

#endif
