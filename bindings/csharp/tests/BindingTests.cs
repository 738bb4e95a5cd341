// A cash register in C# that knows only the binding, run against the
// simulated terminal with the plan of bindings/tests/dialogues.txt.
//
//   mono binding-tests.exe PORT SIMULATOR
//   mono binding-tests.exe --refused-library REASON
//   mono binding-tests.exe --refused-export functionC
//
// The first form runs the dialogues on PORT, then closes and opens while a
// payment waits on a silent terminal that it starts itself with SIMULATOR.
// The second has no usable library on the loader's search path: every call
// must throw PosLibraryException with REASON. The third has one without
// functionC there: its call must throw PosLibraryException naming it.
// Prints one line per check and exits with 1 when any failed.
using System;
using System.Diagnostics;
using System.Runtime.InteropServices;
using System.Text;
using System.Threading;
using RuvPos;

internal static class BindingTests
{
    // "Transaction stopped by the user" and "the COM port cannot be opened".
    private const string AbortedByUser = "\u0422\u0440\u0430\u043D\u0437\u0430\u043A\u0446\u0438" +
        "\u044F\u0442\u0430 \u0435 \u0441\u043F\u0440\u044F\u043D\u0430 \u043E\u0442 " +
        "\u043F\u043E\u0442\u0440\u0435\u0431\u0438\u0442\u0435\u043B\u044F!";
    private const string PortNotOpened = "COM \u043F\u043E\u0440\u0442\u0430 \u043D\u0435 " +
        "\u043C\u043E\u0436\u0435 \u0434\u0430 \u0431\u044A\u0434\u0435 " +
        "\u0438\u043D\u0438\u0446\u0438\u0430\u043B\u0438\u0437\u0438\u0440\u0430\u043D!";

    private static int failures;

    private static void Check(string what, object expected, object actual)
    {
        bool same = Equals(expected, actual);
        if (!same)
            ++failures;
        Console.WriteLine("{0} {1}{2}", same ? "ok  " : "FAIL", what,
                          same ? "" : ": expected <" + expected + ">, got <" + actual + ">");
    }

    private static string Amount(int value)
    {
        return value.ToString("D12");
    }

    private static void Head(string what, ClosingReply reply)
    {
        Check(what + " TerminalId", "T0000042", reply.TerminalId);
        Check(what + " BookkeepingPeriod", "000777", reply.BookkeepingPeriod);
        Check(what + " AuthorizationCode", "XY1234", reply.AuthorizationCode);
        Check(what + " RetrievalReferenceNumber", "123456789012345",
              reply.RetrievalReferenceNumber);
    }

    private static void Payment(string what, PaymentReply reply, int? amount, int? cashback,
                                int? premium)
    {
        Head(what, reply);
        Check(what + " Amount", amount.HasValue ? Amount(amount.Value) : null, reply.Amount);
        Check(what + " Cashback", cashback.HasValue ? Amount(cashback.Value) : null,
              reply.Cashback);
        Check(what + " LoyaltyPremium", premium.HasValue ? Amount(premium.Value) : null,
              reply.LoyaltyPremium);
        Check(what + " CardholderId", "164111111111111111", reply.CardholderId);
    }

    private static void Fails(string what, string function, string text, Action call)
    {
        try
        {
            call();
            Check(what + " fails", "PosException", "success");
        }
        catch (PosException e)
        {
            Check(what + " function", function, e.Function);
            Check(what + " text", text, e.Text);
        }
    }

    // The binding's own table against the runtime's windows-1251.
    private static void Decoding()
    {
        var bytes = new byte[256];
        for (int i = 0; i < bytes.Length; ++i)
            bytes[i] = (byte)i;
        Check("windows-1251 decoding of every byte", Encoding.GetEncoding(1251).GetString(bytes),
              RuvPosText.Decode(bytes));
    }

    private static void Operations(PosTerminal pos)
    {
        // Each operation its own numbers, so that a number passed in the
        // wrong place shows in the echoed reply.
        Payment("functionOne", pos.FunctionOne(101), 101, null, null);
        Payment("functionTwo", pos.FunctionTwo(102), 102, null, null);
        Payment("functionThree", pos.FunctionThree(103, 13), 103, 13, null);
        Payment("functionFour", pos.FunctionFour(104), 104, null, null);
        Payment("functionFive", pos.FunctionFive(105), 105, null, null);
        Payment("functionSix", pos.FunctionSix(106, 16), 106, 16, null);
        Payment("functionSeven", pos.FunctionSeven(107, 27, 7), 107, null, 27);
        Payment("functionEight", pos.FunctionEight(108, 18, 28, 8), 108, 18, 28);
        Payment("functionNine", pos.FunctionNine(29, 9), null, null, 29);
        Payment("functionA", pos.FunctionA(30, 10), null, null, 30);
        Payment("functionB", pos.FunctionB(111, 11), 111, null, null);
        Head("functionC", pos.ClosePeriod());
    }

    private static void FailuresThenPayments(PosTerminal pos)
    {
        Fails("refused request for approval", "functionOne",
              "class Functions *: NAK RequestApproval", () => pos.FunctionOne(1500));
        Payment("payment after the refusal", pos.FunctionOne(1500), 1500, null, null);

        Fails("abort in place of the reply", "functionEight", AbortedByUser,
              () => pos.FunctionEight(1500, 200, 30, 7));
        Payment("payment after the abort", pos.FunctionEight(1500, 200, 30, 7), 1500, 200, 30);

        Fails("refused reply", "functionThree",
              "class Authorisation7 *: CardholderId have wrong length!",
              () => pos.FunctionThree(1500, 200));
        Head("closing after the refused reply", pos.ClosePeriod());

        Fails("refused amount message", "functionSeven", "class Functions *: NAK SendAmount 8",
              () => pos.FunctionSeven(1500, 30, 7));
        Payment("payment after the refused amount", pos.FunctionSeven(1500, 30, 7), 1500, null,
                30);
    }

    private static void WithoutTerminal()
    {
        using (PosTerminal nowhere = PosTerminal.Open("/dev/ruvpos-no-such-port", 1, 1))
            Fails("port that does not exist", "testConnection", PortNotOpened,
                  nowhere.TestConnection);

        string error = null;
        ErrorCallback onError = text => error = RuvPosText.Decode(RuvPosText.Copy(text));
        ResultCallback6 onResult = (c, a, b, d, e, f, g) => error = "onResult called";
        Check("functionOne before initlibrary returns", 0,
              RuvPosNative.functionOne(IntPtr.Zero, 1500, onResult, onError));
        Check("functionOne before initlibrary reports", "The library is not initialized!", error);
        GC.KeepAlive(onError);
        GC.KeepAlive(onResult);

        PosTerminal first = PosTerminal.Open("/dev/ruvpos-no-such-port", 1, 1);
        using (PosTerminal.Open("/dev/ruvpos-no-such-port", 2, 1))
        {
            bool refused = false;
            try
            {
                first.TestConnection();
            }
            catch (ObjectDisposedException)
            {
                refused = true;
            }
            Check("a replaced terminal refuses calls", true, refused);
        }
    }

    private sealed class Thrown : Exception
    {
        public Thrown() : base("thrown by the host's callback") { }
    }

    // A host's callback that throws, passed to an export directly: the
    // exception must not unwind through the library, which would keep its
    // claim and its port (every later call refused as busy), and the host
    // learns both the exception and that the terminal approved.
    private static void ThrowingCallbacks(PosTerminal pos)
    {
        ResultCallback6 onResult = (c, a, b, d, e, f, g) => { throw new Thrown(); };
        ErrorCallback onError = text => { throw new Thrown(); };
        PosCallbackException caught = null;
        try
        {
            RuvPosNative.functionOne(IntPtr.Zero, 1500, onResult, onError);
        }
        catch (PosCallbackException e)
        {
            caught = e;
        }
        Check("a throwing onResult gives PosCallbackException", true, caught != null);
        if (caught != null)
        {
            Check("its export", "functionOne", caught.Function);
            Check("its result: the terminal approved", 1, caught.Result);
            Check("its inner exception is the callback's", true, caught.InnerException is Thrown);
        }
        Payment("payment after the throwing callback", pos.FunctionOne(1501), 1501, null, null);
    }

    // A terminal of the test's own that acknowledges the amount message and
    // never sends its reply; the simulator runs without the line-settings
    // shim that this process was started with.
    private static Process SilentTerminal(string simulator, out string port)
    {
        var start = new ProcessStartInfo("env", "-u LD_PRELOAD " + simulator +
                                                    " --pty --fault reply:silence --trace");
        start.UseShellExecute = false;
        start.RedirectStandardInput = true;
        start.RedirectStandardOutput = true;
        Process terminal = Process.Start(start);
        port = terminal.StandardOutput.ReadLine();
        return terminal;
    }

    // Whether the library has written to the silent terminal: its dialogue
    // has begun.
    private static bool LibraryWrote(Process terminal)
    {
        for (string line = terminal.StandardOutput.ReadLine(); line != null;
             line = terminal.StandardOutput.ReadLine())
        {
            if (line.Contains("ECR->POS"))
                return true;
        }
        return false;
    }

    // Dispose and a second Open while a payment waits on the silent
    // terminal return without waiting for it; the payment ends with the
    // library's error, through its callbacks, once the terminal hangs up.
    private static void CloseDuringCall(string simulator)
    {
        string port;
        Process terminal = SilentTerminal(simulator, out port);
        PosTerminal pos = PosTerminal.Open(port, 1, 1);
        Exception ended = null;
        var payment = new Thread(() =>
        {
            try
            {
                pos.FunctionOne(1500);
            }
            catch (Exception e)
            {
                ended = e;
            }
        });
        payment.Start();
        Check("the library wrote to the silent terminal", true, LibraryWrote(terminal));

        PosTerminal replacement = null;
        var closeAndOpen = new Thread(() =>
        {
            pos.Dispose();
            replacement = PosTerminal.Open("/dev/ruvpos-no-such-port", 2, 1);
        });
        closeAndOpen.Start();
        // Far longer than they take; without the fix they wait for ever.
        Check("Dispose and Open return while the payment runs", true,
              closeAndOpen.Join(TimeSpan.FromSeconds(20)));
        Check("the payment still runs", true, payment.IsAlive);
        // The payment's callbacks must outlive the Dispose.
        GC.Collect();
        GC.WaitForPendingFinalizers();

        terminal.StandardInput.Close();
        terminal.WaitForExit();
        Check("the payment ends once the terminal hangs up", true,
              payment.Join(TimeSpan.FromSeconds(60)));
        var failure = ended as PosException;
        Check("it ends with PosException", "PosException",
              ended == null ? "success" : ended.GetType().Name);
        if (failure != null)
        {
            Check("of functionOne", "functionOne", failure.Function);
            Check("with the library's text", true, failure.Text.Length > 0);
        }
        closeAndOpen.Join();
        if (replacement != null)
        {
            using (replacement)
                Fails("the terminal opened during the payment", "testConnection", PortNotOpened,
                      replacement.TestConnection);
        }
    }

    [DllImport("libdl.so.2")]
    private static extern IntPtr dlopen(string file, int flags);

    [DllImport("libdl.so.2")]
    private static extern int dlclose(IntPtr handle);

    // Exit status of a case that this machine cannot show (ctest's skip).
    private const int Skipped = 77;

    // The class and a plain export, each refused with the file, the width
    // and the loader's reason. The loader goes on past a file of the other
    // width and past a missing one to the system's own directories, so a copy
    // installed there would be loaded in their place: the case is then
    // skipped, not passed.
    private static int RefusedLibrary(string reason)
    {
        IntPtr installed = dlopen("libRuvPosInterface.so", 2); // RTLD_NOW
        if (installed != IntPtr.Zero)
        {
            dlclose(installed);
            Console.WriteLine("skipped: the loader finds a copy of the library installed on " +
                              "this machine, which it takes in place of the refused one");
            return Skipped;
        }
        Refused(reason, () => PosTerminal.Open("/dev/ruvpos-no-such-port", 1, 1),
                () => RuvPosNative.testConnection(null));
        return 0;
    }

    private static void Refused(string reason, params Action[] calls)
    {
        string file = Environment.OSVersion.Platform == PlatformID.Win32NT
                          ? "RuvPosInterface.dll"
                          : "libRuvPosInterface.so";
        foreach (Action call in calls)
        {
            try
            {
                call();
                Check("the refused library throws", "PosLibraryException", "success");
            }
            catch (PosLibraryException e)
            {
                Check("the file", file, e.LibraryFile);
                Check("the width", IntPtr.Size * 8, e.Bits);
                Check("the loader's reason <" + e.Reason + "> has <" + reason + ">", true,
                      e.Reason.Contains(reason));
                Check("the message has the file, the width and the reason", true,
                      e.Message.Contains(file) && e.Message.Contains(e.Bits + "-bit") &&
                          e.Message.Contains(e.Reason));
            }
        }
    }

    private static int Main(string[] args)
    {
        if (args.Length == 2 && args[0] == "--refused-library")
        {
            if (RefusedLibrary(args[1]) == Skipped)
                return Skipped;
        }
        else if (args.Length == 2 && args[0] == "--refused-export" && args[1] == "functionC")
        {
            Refused("it has no export functionC",
                    () => RuvPosNative.functionC(IntPtr.Zero, null, null));
        }
        else if (args.Length == 2)
        {
            Decoding();
            using (PosTerminal pos = PosTerminal.Open(args[0], 1, 1))
            {
                pos.TestConnection();
                Operations(pos);
                FailuresThenPayments(pos);
                ThrowingCallbacks(pos);
            }
            WithoutTerminal();
            CloseDuringCall(args[1]);
        }
        else
        {
            Console.Error.WriteLine("usage: binding-tests.exe PORT SIMULATOR");
            Console.Error.WriteLine("       binding-tests.exe --refused-library REASON");
            Console.Error.WriteLine("       binding-tests.exe --refused-export functionC");
            return 2;
        }
        Console.WriteLine(failures == 0 ? "all checks passed" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
