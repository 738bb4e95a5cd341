/* Checks that report where they failed and keep going. */
#ifndef RUVPOS_HOSTLIB_CHECKS_H
#define RUVPOS_HOSTLIB_CHECKS_H

extern int check_failures;

int check_true(int ok, const char* what, const char* file, int line);
/* Byte-for-byte comparison; a mismatch shows both texts with every byte
 * outside printable ASCII as \xNN. */
int check_text(const char* got, const char* expected, const char* what, const char* file, int line);

#define CHECK(condition) check_true((condition) != 0, #condition, __FILE__, __LINE__)
#define CHECK_TEXT(got, expected) check_text((got), (expected), #got, __FILE__, __LINE__)

#endif
