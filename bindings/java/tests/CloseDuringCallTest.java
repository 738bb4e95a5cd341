import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import java.nio.file.Path;
import java.nio.file.Paths;
import java.util.concurrent.CompletableFuture;
import java.util.concurrent.ExecutionException;
import java.util.concurrent.TimeUnit;
import java.util.concurrent.TimeoutException;
import org.junit.jupiter.api.Test;
import ruvpos.PosException;
import ruvpos.PosTerminal;

/**
 * close() and a second open() while a payment waits for a terminal that never answers: both
 * return without waiting for it, as deinitlibrary and initlibrary do, and the payment still ends
 * with the library's error, through its callbacks, once the terminal hangs up.
 */
class CloseDuringCallTest {
    // Far longer than close() and open() take; they block for ever without
    // the fix, until the terminal is ended.
    private static final long BOUND_SECONDS = 20;

    @Test
    void closeAndOpenDoNotWaitForTheRunningDialogue() throws Exception {
        Path library = Paths.get(Expected.property("ruvpos.test.library"));
        PosTerminal replacement = null;
        SilentTerminal terminal = new SilentTerminal();
        try {
            PosTerminal pos = PosTerminal.open(library, terminal.port, 1, 1);
            CompletableFuture<Object> payment = CompletableFuture.supplyAsync(() -> {
                try {
                    return pos.functionOne(1500);
                } catch (PosException e) {
                    return e;
                }
            });
            terminal.awaitTheLibrary();
            CompletableFuture<PosTerminal> closedAndOpened = CompletableFuture.supplyAsync(() -> {
                pos.close();
                try {
                    return PosTerminal.open(library, Expected.MISSING_PORT, 2, 1);
                } catch (Exception e) {
                    throw new IllegalStateException(e);
                }
            });
            try {
                replacement = closedAndOpened.get(BOUND_SECONDS, TimeUnit.SECONDS);
            } catch (TimeoutException e) {
                throw new AssertionError("close() and open() still blocked behind the running "
                                         + "payment after " + BOUND_SECONDS + " s");
            }
            assertFalse(payment.isDone(), "the payment ended before its terminal did");
            // The payment's callbacks must outlive the close.
            System.gc();
            terminal.hangUp();
            Object ended = payment.get(60, TimeUnit.SECONDS);
            assertTrue(ended instanceof PosException, "the payment ended with " + ended);
            PosException failure = (PosException)ended;
            assertAll(() -> assertEquals("functionOne", failure.getFunction()),
                      () -> assertFalse(failure.getText().isEmpty(), "the library's text"));
            assertThrows(IllegalStateException.class, pos::testConnection,
                         "the closed terminal refuses calls");
            Expected.fails("the terminal opened during the payment", "testConnection",
                           Expected.PORT_NOT_OPENED, replacement::testConnection);
        } catch (ExecutionException e) {
            throw new AssertionError(e.getCause());
        } finally {
            terminal.hangUp();
            if (replacement != null) {
                replacement.close();
            }
        }
    }
}
