/* Callbacks that record what the library reported, as a cash register's
 * would: one error callback and one variadic result callback for every
 * operation. */
#ifndef RUVPOS_HOSTLIB_RECORDER_H
#define RUVPOS_HOSTLIB_RECORDER_H

#include "RuvPosInterface.h"

enum { MAX_REPLY_TEXTS = 8, MAX_TEXT = 256 };

struct recording {
    int errors;
    char error[MAX_TEXT];
    int results;
    void* context;
    int text_count;
    char texts[MAX_REPLY_TEXTS][MAX_TEXT];
};

/* Clears the recording before a call. `reply_texts` is how many texts the
 * result callback takes after the context: the count the header documents
 * for the operation about to run. */
void start_recording(int reply_texts);
const struct recording* recorded(void);

void RUVPOS_CALL record_error(const char* text);
void RUVPOS_CALL record_result(void* context, ...);

#endif
