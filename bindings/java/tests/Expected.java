import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.nio.charset.Charset;
import org.junit.jupiter.api.function.Executable;
import ruvpos.ClosingReply;
import ruvpos.PaymentReply;
import ruvpos.PosException;

/** What the simulated terminal of bindings/CMakeLists.txt answers, and the library's texts. */
final class Expected {
    static final String ABORTED_BY_USER = "Транзакцията е спряна от потребителя!";
    static final String PORT_NOT_OPENED = "COM порта не може да бъде инициализиран!";
    static final String NOT_INITIALIZED = "The library is not initialized!";
    static final String MISSING_PORT = "/dev/ruvpos-no-such-port";
    static final Charset WINDOWS_1251 = Charset.forName("windows-1251");

    private Expected() {}

    /** A system property that the test's command line sets. */
    static String property(String name) {
        String value = System.getProperty(name);
        if (value == null) {
            throw new IllegalStateException("run with -D" + name + "=...");
        }
        return value;
    }

    static void head(String what, ClosingReply reply) {
        assertEquals("T0000042", reply.getTerminalId(), what + " TerminalId");
        assertEquals("000777", reply.getBookkeepingPeriod(), what + " BookkeepingPeriod");
        assertEquals("XY1234", reply.getAuthorizationCode(), what + " AuthorizationCode");
        assertEquals("123456789012345", reply.getRetrievalReferenceNumber(),
                     what + " RetrievalReferenceNumber");
    }

    /** A payment's reply: the amounts it echoes, null where the reply has none. */
    static void payment(String what, PaymentReply reply, Integer amount, Integer cashback,
                        Integer premium) {
        head(what, reply);
        assertEquals(field(amount), reply.getAmount(), what + " Amount");
        assertEquals(field(cashback), reply.getCashback(), what + " Cashback");
        assertEquals(field(premium), reply.getLoyaltyPremium(), what + " LoyaltyPremium");
        assertEquals("164111111111111111", reply.getCardholderId(), what + " CardholderId");
    }

    static PosException fails(String what, String function, String text, Executable call) {
        PosException e = assertThrows(PosException.class, call, what);
        assertEquals(function, e.getFunction(), what + " function");
        assertEquals(text, e.getText(), what + " text");
        return e;
    }

    private static String field(Integer amount) {
        return amount == null ? null : String.format("%012d", amount);
    }
}
