import java.io.BufferedReader;
import java.io.IOException;
import java.io.InputStreamReader;
import java.nio.charset.StandardCharsets;
import java.util.concurrent.TimeUnit;

/**
 * A simulated terminal of its own (-Druvpos.test.sim) that acknowledges the amount message and
 * then never sends its reply, so that a dialogue stays in the library until the terminal is ended.
 * The test's own process keeps the line-settings shim it was started with; the simulator runs
 * without it.
 */
final class SilentTerminal {
    private final Process process;
    private final BufferedReader trace;
    final String port;

    SilentTerminal() throws IOException {
        String simulator = Expected.property("ruvpos.test.sim");
        process = new ProcessBuilder("env", "-u", "LD_PRELOAD", simulator, "--pty", "--fault",
                                     "reply:silence", "--trace")
                      .redirectError(ProcessBuilder.Redirect.INHERIT)
                      .start();
        trace = new BufferedReader(
            new InputStreamReader(process.getInputStream(), StandardCharsets.UTF_8));
        port = trace.readLine();
        if (port == null) {
            throw new IOException("the simulator did not start");
        }
    }

    /** Returns once the library has written to the line: its dialogue has begun. */
    void awaitTheLibrary() throws IOException {
        for (String line = trace.readLine(); line != null; line = trace.readLine()) {
            if (line.contains("ECR->POS")) {
                return;
            }
        }
        throw new IOException("the simulator ended before the library wrote to it");
    }

    /**
     * Ends the terminal: the end of its input stops the simulator, and the line hangs up. A
     * second call finds it ended.
     */
    void hangUp() throws IOException, InterruptedException {
        process.getOutputStream().close();
        if (!process.waitFor(30, TimeUnit.SECONDS)) {
            process.destroyForcibly().waitFor();
        }
    }
}
