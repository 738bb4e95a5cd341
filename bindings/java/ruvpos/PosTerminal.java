package ruvpos;

import com.sun.jna.Pointer;
import java.nio.file.Path;
import java.util.Objects;

/**
 * The terminal on one serial port, as one cash register and operator: one operation per method,
 * the terminal's reply as an object, a {@link PosException} on failure.
 *
 * <p>The library holds one such state for the whole process: opening a second PosTerminal
 * replaces the first, whose methods then fail with IllegalStateException. Open them all from the
 * same library file. Calls from several threads are serialised: each waits until the dialogue
 * before it is done, where the library itself would refuse it as busy.
 *
 * <p>{@link #close()} and {@code open} never wait for a running dialogue, as deinitlibrary and
 * initlibrary do not: a register can close from its user-interface thread while a payment waits
 * for the terminal on a worker thread. That dialogue runs to its end on the library's old state
 * and its method returns the terminal's reply or throws its PosException as it would have; a
 * method called on the new terminal meanwhile waits for it. A method called after the close
 * throws IllegalStateException; one that was just beginning its dialogue runs on what the library
 * then holds: PosException "The library is not initialized!" after a close, the new terminal's
 * port after an open.
 *
 * <p>The binding's own callbacks only copy the library's texts and catch every Throwable, so
 * nothing is thrown through the library's frames; a failure to copy is thrown after the call has
 * returned, as IllegalStateException naming the call's result (1: the terminal approved).
 *
 * <p>Every operation is a complete dialogue with the terminal that blocks until the terminal
 * answers: call it from a worker thread, not from the user-interface thread.
 */
public final class PosTerminal implements AutoCloseable {
    // STATE guards current and is held only around initlibrary and
    // deinitlibrary, which return at once even while a dialogue runs; CALLS
    // serialises the dialogues and is held for a whole one. open and close
    // never take CALLS, so they never wait for the terminal.
    private static final Object STATE = new Object();
    private static final Object CALLS = new Object();
    private static PosTerminal current;

    private final RuvPosNative library;
    // The call the library runs now. Its callbacks are fields of it, so
    // holding it here keeps them reachable until the library has returned;
    // JNA frees a collected callback's entry point, and the library would
    // call into freed memory.
    private Call running;

    private PosTerminal(RuvPosNative library) { this.library = library; }

    /** initlibrary with the library found by name ({@link RuvPosLibrary#load()}). */
    public static PosTerminal open(String port, int ecrNumber, int operatorNumber)
        throws PosException, PosLibraryException {
        return open(RuvPosLibrary.load(), port, ecrNumber, operatorNumber);
    }

    /** initlibrary with the library of this file. */
    public static PosTerminal open(Path library, String port, int ecrNumber, int operatorNumber)
        throws PosException, PosLibraryException {
        return open(RuvPosLibrary.load(library), port, ecrNumber, operatorNumber);
    }

    /**
     * initlibrary: does not touch the port; a wrong port shows in the first testConnection or
     * operation.
     */
    public static PosTerminal open(RuvPosNative library, String port, int ecrNumber,
                                   int operatorNumber) throws PosException {
        Objects.requireNonNull(library, "library");
        Objects.requireNonNull(port, "port");
        synchronized (STATE) {
            PosTerminal terminal = new PosTerminal(library);
            byte[] portName = RuvPosText.terminated(port);
            terminal.call(
                "initlibrary", 0,
                c -> library.initlibrary(0, portName, ecrNumber, operatorNumber, c.onError));
            current = terminal;
            return terminal;
        }
    }

    /**
     * deinitlibrary, at once even while a dialogue runs (which ends as it would have); a terminal
     * already closed or replaced is left alone.
     */
    @Override
    public void close() {
        synchronized (STATE) {
            if (current != this) {
                return;
            }
            library.deinitlibrary();
            current = null;
        }
    }

    /** Opens the port with the line settings and closes it; sends nothing. */
    public void testConnection() throws PosException {
        run("testConnection", 0, c -> library.testConnection(c.onError));
    }

    public PaymentReply functionOne(int amount) throws PosException {
        return payment("functionOne", PaymentReply.Amounts.AMOUNT,
                       c -> library.functionOne(null, amount, c.onResult6, c.onError));
    }

    public PaymentReply functionTwo(int amount) throws PosException {
        return payment("functionTwo", PaymentReply.Amounts.AMOUNT,
                       c -> library.functionTwo(null, amount, c.onResult6, c.onError));
    }

    public PaymentReply functionThree(int amount, int cashback) throws PosException {
        return payment("functionThree", PaymentReply.Amounts.AMOUNT_CASHBACK,
                       c -> library.functionThree(null, amount, cashback, c.onResult7, c.onError));
    }

    public PaymentReply functionFour(int amount) throws PosException {
        return payment("functionFour", PaymentReply.Amounts.AMOUNT,
                       c -> library.functionFour(null, amount, c.onResult6, c.onError));
    }

    public PaymentReply functionFive(int amount) throws PosException {
        return payment("functionFive", PaymentReply.Amounts.AMOUNT,
                       c -> library.functionFive(null, amount, c.onResult6, c.onError));
    }

    public PaymentReply functionSix(int amount, int cashback) throws PosException {
        return payment("functionSix", PaymentReply.Amounts.AMOUNT_CASHBACK,
                       c -> library.functionSix(null, amount, cashback, c.onResult7, c.onError));
    }

    public PaymentReply functionSeven(int amount, int loyaltyPremium, int loyaltyScheme)
        throws PosException {
        return payment("functionSeven", PaymentReply.Amounts.AMOUNT_PREMIUM,
                       c
                       -> library.functionSeven(null, amount, loyaltyPremium, loyaltyScheme,
                                                c.onResult7, c.onError));
    }

    public PaymentReply functionEight(int amount, int cashback, int loyaltyPremium,
                                      int loyaltyScheme) throws PosException {
        return payment("functionEight", PaymentReply.Amounts.AMOUNT_CASHBACK_PREMIUM,
                       c
                       -> library.functionEight(null, amount, cashback, loyaltyPremium,
                                                loyaltyScheme, c.onResult8, c.onError));
    }

    public PaymentReply functionNine(int loyaltyPremium, int loyaltyScheme) throws PosException {
        return payment(
            "functionNine", PaymentReply.Amounts.PREMIUM,
            c -> library.functionNine(null, loyaltyPremium, loyaltyScheme, c.onResult6, c.onError));
    }

    public PaymentReply functionA(int loyaltyPremium, int loyaltyScheme) throws PosException {
        return payment(
            "functionA", PaymentReply.Amounts.PREMIUM,
            c -> library.functionA(null, loyaltyPremium, loyaltyScheme, c.onResult6, c.onError));
    }

    public PaymentReply functionB(int amount, int loyaltyScheme) throws PosException {
        return payment("functionB", PaymentReply.Amounts.AMOUNT,
                       c -> library.functionB(null, amount, loyaltyScheme, c.onResult6, c.onError));
    }

    /** functionC: closes the terminal's bookkeeping period. */
    public ClosingReply closePeriod() throws PosException {
        return new ClosingReply(
            run("functionC", 4, c -> library.functionC(null, c.onResult4, c.onError)));
    }

    private PaymentReply payment(String function, PaymentReply.Amounts amounts, Invocation invoke)
        throws PosException {
        return new PaymentReply(run(function, amounts.texts(), invoke), amounts);
    }

    private String[] run(String function, int count, Invocation invoke) throws PosException {
        synchronized (CALLS) {
            synchronized (STATE) {
                if (current != this) {
                    throw new IllegalStateException("this PosTerminal is closed or replaced");
                }
            }
            return call(function, count, invoke);
        }
    }

    private String[] call(String function, int count, Invocation invoke) throws PosException {
        Call call = new Call(function, count);
        int result;
        running = call;
        try {
            result = invoke.on(call);
        } finally {
            running = null;
        }
        return call.check(result);
    }

    private interface Invocation {
        int on(Call call);
    }

    // One call of the library: the callbacks it calls and what they copied.
    private static final class Call {
        private final String function;
        private final int count;
        private byte[] error;
        private Throwable failure;
        private String[] texts;

        final RuvPosNative.ErrorCallback onError =
            text -> guard(() -> error = RuvPosText.copy(text));
        final RuvPosNative.ResultCallback4 onResult4 = (c, a, b, d, e) -> keep(a, b, d, e);
        final RuvPosNative.ResultCallback6 onResult6 =
            (c, a, b, d, e, f, g) -> keep(a, b, d, e, f, g);
        final RuvPosNative.ResultCallback7 onResult7 =
            (c, a, b, d, e, f, g, h) -> keep(a, b, d, e, f, g, h);
        final RuvPosNative.ResultCallback8 onResult8 =
            (c, a, b, d, e, f, g, h, i) -> keep(a, b, d, e, f, g, h, i);

        Call(String function, int count) {
            this.function = function;
            this.count = count;
        }

        private void keep(Pointer... pointers) {
            guard(() -> {
                String[] copied = new String[pointers.length];
                for (int i = 0; i < pointers.length; ++i) {
                    copied[i] = RuvPosText.decode(RuvPosText.copy(pointers[i]));
                }
                texts = copied;
            });
        }

        // Nothing thrown here may reach the library's frames; JNA would only
        // report it, and the call's result would be lost.
        private void guard(Runnable copy) {
            try {
                copy.run();
            } catch (Throwable e) {
                failure = e;
            }
        }

        String[] check(int result) throws PosException {
            // The result says whether the terminal approved, even when its
            // texts could not be copied.
            if (failure != null) {
                throw new IllegalStateException(function + " returned " + result +
                                                    " but its texts could not be copied",
                                                failure);
            }
            if (result != 1) {
                throw new PosException(function, error == null ? new byte[0] : error);
            }
            if (count > 0 && (texts == null || texts.length != count)) {
                throw new IllegalStateException(function + " returned no reply");
            }
            return texts;
        }
    }
}
