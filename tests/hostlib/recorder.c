/*
 * Keeps what the callbacks received in one static recording, which is zeroed before each call and
 * copies the texts, cut to MAX_TEXT - 1 bytes, so that they can be read after the callback
 * returns.
 */
#include "recorder.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

static struct recording current;

void start_recording(int reply_texts) {
    memset(&current, 0, sizeof current);
    current.text_count = reply_texts;
}

const struct recording* recorded(void) {
    return &current;
}

void RUVPOS_CALL record_error(const char* text) {
    ++current.errors;
    snprintf(current.error, sizeof current.error, "%s", text != NULL ? text : "(null)");
}

void RUVPOS_CALL record_result(void* context, ...) {
    ++current.results;
    current.context = context;
    va_list texts;
    va_start(texts, context);
    /* va_arg cannot tell where the arguments end, so text_count must not exceed what the caller
       passed, nor MAX_REPLY_TEXTS, the rows of texts. */
    for (int i = 0; i < current.text_count; ++i) {
        const char* text = va_arg(texts, const char*);
        snprintf(current.texts[i], sizeof current.texts[i], "%s", text != NULL ? text : "(null)");
    }
    va_end(texts);
}
