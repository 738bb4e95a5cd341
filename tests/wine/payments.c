/* Every operation against a terminal that completes the dialogue, on one
 * port: the result callback gets the context back and the reply's texts in
 * the header's order. */
#include "checks.h"
#include "recorder.h"
#include "setup.h"

void test_payments(const struct setup* setup) {
    const struct library* library = &setup->library;
    CHECK(library->initlibrary(0, setup->port, 1, 1, record_error) == 1);
    for (int i = 0; i < payment_count; ++i) {
        check_reply(&setup->reply, &payments[i], call_operation(library, &payments[i]));
    }
}

void test_period_closing(const struct setup* setup) {
    const struct library* library = &setup->library;
    CHECK(library->initlibrary(0, setup->port, 1, 1, record_error) == 1);
    check_reply(&setup->reply, &period_closing, call_operation(library, &period_closing));
}
