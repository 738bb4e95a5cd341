import static org.junit.jupiter.api.Assertions.assertAll;
import static org.junit.jupiter.api.Assertions.assertArrayEquals;

import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.Future;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.AfterAll;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.MethodOrderer;
import org.junit.jupiter.api.Order;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.TestMethodOrder;
import org.junit.jupiter.api.function.Executable;
import ruvpos.PaymentReply;
import ruvpos.PosException;
import ruvpos.PosTerminal;

/**
 * A cash register in Java that knows only the binding, against the simulated terminal on the port
 * of -Druvpos.test.port, which runs the plan of bindings/tests/dialogues.txt in this order. The
 * library is the file of -Druvpos.test.library.
 */
@TestMethodOrder(MethodOrderer.OrderAnnotation.class)
class DialogueTest {
    private static PosTerminal pos;

    private interface Payment {
        PaymentReply run() throws PosException;
    }

    @BeforeAll
    static void open() throws Exception {
        pos = PosTerminal.open(Paths.get(Expected.property("ruvpos.test.library")),
                               Expected.property("ruvpos.test.port"), 1, 1);
    }

    @AfterAll
    static void close() {
        pos.close();
    }

    // Each operation its own numbers, so that a number passed in the wrong
    // place shows in the echoed reply.
    @Test
    @Order(1)
    void everyOperation() throws PosException {
        pos.testConnection();
        Expected.payment("functionOne", pos.functionOne(101), 101, null, null);
        Expected.payment("functionTwo", pos.functionTwo(102), 102, null, null);
        Expected.payment("functionThree", pos.functionThree(103, 13), 103, 13, null);
        Expected.payment("functionFour", pos.functionFour(104), 104, null, null);
        Expected.payment("functionFive", pos.functionFive(105), 105, null, null);
        Expected.payment("functionSix", pos.functionSix(106, 16), 106, 16, null);
        Expected.payment("functionSeven", pos.functionSeven(107, 27, 7), 107, null, 27);
        Expected.payment("functionEight", pos.functionEight(108, 18, 28, 8), 108, 18, 28);
        Expected.payment("functionNine", pos.functionNine(29, 9), null, null, 29);
        Expected.payment("functionA", pos.functionA(30, 10), null, null, 30);
        Expected.payment("functionB", pos.functionB(111, 11), 111, null, null);
        Expected.head("functionC", pos.closePeriod());
    }

    // Each failure of the plan, and the dialogue after it goes through.
    @Test
    @Order(2)
    void failuresThenPayments() throws PosException {
        Expected.fails("refused request for approval", "functionOne",
                       "class Functions *: NAK RequestApproval", () -> pos.functionOne(1500));
        Expected.payment("payment after the refusal", pos.functionOne(1500), 1500, null, null);

        PosException aborted =
            Expected.fails("abort in place of the reply", "functionEight", Expected.ABORTED_BY_USER,
                           () -> pos.functionEight(1500, 200, 30, 7));
        assertArrayEquals(Expected.ABORTED_BY_USER.getBytes(Expected.WINDOWS_1251),
                          aborted.getRawText(), "the abort's raw text is its windows-1251 bytes");
        Expected.payment("payment after the abort", pos.functionEight(1500, 200, 30, 7), 1500, 200,
                         30);

        Expected.fails("refused reply", "functionThree",
                       "class Authorisation7 *: CardholderId have wrong length!",
                       () -> pos.functionThree(1500, 200));
        Expected.head("closing after the refused reply", pos.closePeriod());

        Expected.fails("refused amount message", "functionSeven",
                       "class Functions *: NAK SendAmount 8", () -> pos.functionSeven(1500, 30, 7));
        Expected.payment("payment after the refused amount", pos.functionSeven(1500, 30, 7), 1500,
                         null, 30);
    }

    // After the plan every dialogue is approved. Payments started together
    // on several threads each wait for the one before, where the library
    // would refuse all but one as busy.
    @Test
    @Order(3)
    void paymentsFromSeveralThreadsAreSerialised() throws Exception {
        int threads = 4;
        ExecutorService pool = Executors.newFixedThreadPool(threads);
        try {
            CountDownLatch start = new CountDownLatch(1);
            List<Future<PaymentReply>> replies = new ArrayList<>();
            for (int i = 0; i < threads; ++i) {
                int amount = 2001 + i;
                replies.add(pool.submit(() -> {
                    start.await();
                    return pos.functionOne(amount);
                }));
            }
            start.countDown();
            List<Executable> checks = new ArrayList<>();
            for (int i = 0; i < threads; ++i) {
                PaymentReply reply = replies.get(i).get(60, TimeUnit.SECONDS);
                int amount = 2001 + i;
                checks.add(() -> Expected.payment("thread " + amount, reply, amount, null, null));
            }
            assertAll(checks);
        } finally {
            pool.shutdownNow();
        }
    }
}
