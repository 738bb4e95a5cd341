// A cash register in C# that knows only the binding, run against the
// simulated terminal with the plan of bindings/tests/dialogues.txt.
//
//   mono binding-tests.exe PORT
//
// Prints one line per check and exits with 1 when any failed.
using System;
using System.Text;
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

    private static int Main(string[] args)
    {
        if (args.Length != 1)
        {
            Console.Error.WriteLine("usage: binding-tests.exe PORT");
            return 2;
        }
        Decoding();
        using (PosTerminal pos = PosTerminal.Open(args[0], 1, 1))
        {
            pos.TestConnection();
            Operations(pos);
            FailuresThenPayments(pos);
        }
        WithoutTerminal();
        Console.WriteLine(failures == 0 ? "all checks passed" : failures + " checks failed");
        return failures == 0 ? 0 : 1;
    }
}
