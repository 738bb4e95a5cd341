package ruvpos;

import com.sun.jna.Callback;
import com.sun.jna.Library;
import com.sun.jna.Pointer;

/**
 * The fifteen exports of the library, declared exactly as the C header declares them, for
 * programs that want the plain calls; {@link RuvPosLibrary} loads them and {@link PosTerminal}
 * runs them for the others.
 *
 * <p>Each export returns 1 on success and 0 on failure, calls its callbacks on the calling
 * thread before it returns, and refuses ("The library is busy with another call!") a call made
 * while another call of the library runs on another thread.
 *
 * <p>The traps these declarations are written around:
 *
 * <ul>
 *   <li>The library and its callbacks use the C calling convention (cdecl). It is JNA's default
 *       for a {@link Library} and a {@link Callback}, and {@link RuvPosLibrary} names it anyway; a
 *       StdCallLibrary or a StdCallCallback would break the stack on 32-bit Windows.
 *   <li>The texts are windows-1251 bytes, valid only during the callback. A callback parameter
 *       of type {@code String} would make JNA decode them in the platform's encoding (UTF-8 on
 *       Linux, a Western code page on most Windows), so every text arrives as a {@link Pointer}
 *       and {@link RuvPosText} copies its bytes before the callback returns.
 *   <li>The result callback is variadic in C, which a JNA callback cannot be. A callback with
 *       exactly the operation's number of texts receives them the same way under cdecl, so there
 *       is one callback type per reply length.
 *   <li>JNA frees the native entry point of a callback once its Java object is collected. A
 *       callback handed to an export must stay strongly reachable until the export returns.
 *   <li>Nothing thrown in a callback may unwind through the library's frames (the 32-bit DLL has
 *       no structured exception handlers). JNA catches whatever a callback throws before it
 *       reaches the library, hands it to {@code Native.getCallbackExceptionHandler()} (by
 *       default a warning logged through java.util.logging) and returns to the library as if the
 *       callback had ended normally: the export runs to its end and its result stands, so a
 *       callback that threw may still have been an approval. To learn of it, set a handler with
 *       {@code Native.setCallbackExceptionHandler}, or catch inside the callback; a handler must
 *       not throw itself. {@link PosTerminal}'s callbacks catch everything.
 * </ul>
 */
public interface RuvPosNative extends Library {
    /** The library's name: RuvPosInterface.dll on Windows, libRuvPosInterface.so elsewhere. */
    String NAME = "RuvPosInterface";

    /** Receives the text of a failure. */
    interface ErrorCallback extends Callback {
        void invoke(Pointer text);
    }

    /**
     * functionC: TerminalId, BookkeepingPeriod, AuthorizationCode, RetrievalReferenceNumber.
     */
    interface ResultCallback4 extends Callback {
        void invoke(Pointer context, Pointer t1, Pointer t2, Pointer t3, Pointer t4);
    }

    /** functionOne, Two, Four, Five, Nine, A, B: the head, one amount, CardholderId. */
    interface ResultCallback6 extends Callback {
        void invoke(Pointer context, Pointer t1, Pointer t2, Pointer t3, Pointer t4, Pointer t5,
                    Pointer t6);
    }

    /** functionThree, Six, Seven: the head, two amounts, CardholderId. */
    interface ResultCallback7 extends Callback {
        void invoke(Pointer context, Pointer t1, Pointer t2, Pointer t3, Pointer t4, Pointer t5,
                    Pointer t6, Pointer t7);
    }

    /** functionEight: the head, AMount, Cashback, LoyaltyPremium, CardholderId. */
    interface ResultCallback8 extends Callback {
        void invoke(Pointer context, Pointer t1, Pointer t2, Pointer t3, Pointer t4, Pointer t5,
                    Pointer t6, Pointer t7, Pointer t8);
    }

    /** The port name is zero-terminated: {@link RuvPosText#terminated}. */
    int initlibrary(int reserved, byte[] portName, int ecrNumber, int operatorNumber,
                    ErrorCallback onError);

    int deinitlibrary();

    int testConnection(ErrorCallback onError);

    int functionOne(Pointer context, int amount, ResultCallback6 onResult, ErrorCallback onError);

    int functionTwo(Pointer context, int amount, ResultCallback6 onResult, ErrorCallback onError);

    int functionThree(Pointer context, int amount, int cashback, ResultCallback7 onResult,
                      ErrorCallback onError);

    int functionFour(Pointer context, int amount, ResultCallback6 onResult, ErrorCallback onError);

    int functionFive(Pointer context, int amount, ResultCallback6 onResult, ErrorCallback onError);

    int functionSix(Pointer context, int amount, int cashback, ResultCallback7 onResult,
                    ErrorCallback onError);

    int functionSeven(Pointer context, int amount, int loyaltyPremium, int loyaltyScheme,
                      ResultCallback7 onResult, ErrorCallback onError);

    int functionEight(Pointer context, int amount, int cashback, int loyaltyPremium,
                      int loyaltyScheme, ResultCallback8 onResult, ErrorCallback onError);

    int functionNine(Pointer context, int loyaltyPremium, int loyaltyScheme,
                     ResultCallback6 onResult, ErrorCallback onError);

    int functionA(Pointer context, int loyaltyPremium, int loyaltyScheme, ResultCallback6 onResult,
                  ErrorCallback onError);

    int functionB(Pointer context, int amount, int loyaltyScheme, ResultCallback6 onResult,
                  ErrorCallback onError);

    int functionC(Pointer context, ResultCallback4 onResult, ErrorCallback onError);
}
