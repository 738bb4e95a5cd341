// RuvPosInterface for C#: add this one file to a project as it is.
//
// Two layers:
//  - RuvPosNative: the fifteen exports of the library, declared exactly as
//    the C header declares them, for hosts that want the plain calls;
//  - PosTerminal: a small class that runs one operation per method, returns
//    the terminal's reply as an object and raises PosException on failure.
//
// Works on .NET Framework, on .NET 5 and later, and on mono. On Windows the
// library is RuvPosInterface.dll of the process's width: the 32-bit DLL for
// an x86 process, the 64-bit one for an x64 process (AnyCPU runs as x64 on
// 64-bit Windows). Elsewhere the runtime loads libRuvPosInterface.so.
//
// The traps this file is written around:
//  - The library and its callbacks use the C calling convention (cdecl). The
//    default of P/Invoke on 32-bit Windows is StdCall, which corrupts the
//    stack on the first call, so every declaration names Cdecl.
//  - The library's texts are windows-1251 bytes. A callback parameter of type
//    `string` makes the runtime decode them itself and, on mono, kill the
//    process on the first Bulgarian byte; every text arrives here as an
//    IntPtr and is copied as bytes. The bytes are decoded by the table below,
//    not by Encoding.GetEncoding(1251), which on .NET 5 and later works only
//    after CodePagesEncodingProvider has been registered and on mono needs
//    its I18N assemblies.
//  - An exception thrown inside a callback must not unwind through the
//    library's C++ frames (the 32-bit DLL has no structured exception
//    handlers; .NET ends the process, mono corrupts the call). Every
//    callback handed to an export of RuvPosNative, the host's own too, runs
//    inside a guard that catches it; the export then returns as it would
//    have, and RuvPosNative throws PosCallbackException, which carries the
//    export's result (1: the terminal approved) and the exception as
//    InnerException, after the library has returned.
//  - A library that cannot be loaded (missing, of the other width, not a
//    library, without an export) throws PosLibraryException naming the file,
//    the width the process needs and the loader's reason, in place of the
//    runtime's DllNotFoundException, BadImageFormatException or
//    EntryPointNotFoundException.
//  - The result callback is variadic in C. C# cannot declare that; a delegate
//    with exactly the operation's number of texts receives them the same way
//    under cdecl, so there is one delegate type per reply length.
using System;
using System.Runtime.InteropServices;
using System.Text;

namespace RuvPos
{
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ErrorCallback(IntPtr text);

    // functionC: TerminalId, BookkeepingPeriod, AuthorizationCode,
    // RetrievalReferenceNumber.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ResultCallback4(IntPtr context, IntPtr t1, IntPtr t2, IntPtr t3,
                                         IntPtr t4);

    // functionOne, Two, Four, Five, Nine, A, B: the four texts of the head,
    // one amount, CardholderId.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ResultCallback6(IntPtr context, IntPtr t1, IntPtr t2, IntPtr t3,
                                         IntPtr t4, IntPtr t5, IntPtr t6);

    // functionThree, Six, Seven: the head, two amounts, CardholderId.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ResultCallback7(IntPtr context, IntPtr t1, IntPtr t2, IntPtr t3,
                                         IntPtr t4, IntPtr t5, IntPtr t6, IntPtr t7);

    // functionEight: the head, AMount, Cashback, LoyaltyPremium, CardholderId.
    [UnmanagedFunctionPointer(CallingConvention.Cdecl)]
    public delegate void ResultCallback8(IntPtr context, IntPtr t1, IntPtr t2, IntPtr t3,
                                         IntPtr t4, IntPtr t5, IntPtr t6, IntPtr t7, IntPtr t8);

    // The exports, with the header's signatures. Each returns 1 on success
    // and 0 on failure, calls its callbacks on the calling thread before it
    // returns, and refuses ("The library is busy with another call!") a call
    // made while another call of the library runs on another thread.
    //
    // Each callback runs inside a guard: an exception it throws is caught
    // before it reaches the library, the callback returns to the library as
    // if it had ended normally, and once the export has returned
    // PosCallbackException is thrown, with the export's result and the first
    // such exception as InnerException. Each callback delegate stays
    // referenced until its export has returned. A library that cannot be
    // loaded throws PosLibraryException.
    public static class RuvPosNative
    {
        public const string Library = "RuvPosInterface";

        public static int initlibrary(int reserved, byte[] portName, int ecrNumber,
                                      int operatorNumber, ErrorCallback onError)
        {
            return Call("initlibrary",
                        g => Imports.initlibrary(reserved, portName, ecrNumber, operatorNumber,
                                                 g.Guarded(onError)));
        }

        public static int deinitlibrary()
        {
            return Call("deinitlibrary", g => Imports.deinitlibrary());
        }

        public static int testConnection(ErrorCallback onError)
        {
            return Call("testConnection", g => Imports.testConnection(g.Guarded(onError)));
        }

        public static int functionOne(IntPtr context, int amount, ResultCallback6 onResult,
                                      ErrorCallback onError)
        {
            return Call("functionOne",
                        g => Imports.functionOne(context, amount, g.Guarded(onResult),
                                                 g.Guarded(onError)));
        }

        public static int functionTwo(IntPtr context, int amount, ResultCallback6 onResult,
                                      ErrorCallback onError)
        {
            return Call("functionTwo",
                        g => Imports.functionTwo(context, amount, g.Guarded(onResult),
                                                 g.Guarded(onError)));
        }

        public static int functionThree(IntPtr context, int amount, int cashback,
                                        ResultCallback7 onResult, ErrorCallback onError)
        {
            return Call("functionThree",
                        g => Imports.functionThree(context, amount, cashback, g.Guarded(onResult),
                                                   g.Guarded(onError)));
        }

        public static int functionFour(IntPtr context, int amount, ResultCallback6 onResult,
                                       ErrorCallback onError)
        {
            return Call("functionFour",
                        g => Imports.functionFour(context, amount, g.Guarded(onResult),
                                                  g.Guarded(onError)));
        }

        public static int functionFive(IntPtr context, int amount, ResultCallback6 onResult,
                                       ErrorCallback onError)
        {
            return Call("functionFive",
                        g => Imports.functionFive(context, amount, g.Guarded(onResult),
                                                  g.Guarded(onError)));
        }

        public static int functionSix(IntPtr context, int amount, int cashback,
                                      ResultCallback7 onResult, ErrorCallback onError)
        {
            return Call("functionSix",
                        g => Imports.functionSix(context, amount, cashback, g.Guarded(onResult),
                                                 g.Guarded(onError)));
        }

        public static int functionSeven(IntPtr context, int amount, int loyaltyPremium,
                                        int loyaltyScheme, ResultCallback7 onResult,
                                        ErrorCallback onError)
        {
            return Call("functionSeven",
                        g => Imports.functionSeven(context, amount, loyaltyPremium, loyaltyScheme,
                                                   g.Guarded(onResult), g.Guarded(onError)));
        }

        public static int functionEight(IntPtr context, int amount, int cashback,
                                        int loyaltyPremium, int loyaltyScheme,
                                        ResultCallback8 onResult, ErrorCallback onError)
        {
            return Call("functionEight",
                        g => Imports.functionEight(context, amount, cashback, loyaltyPremium,
                                                   loyaltyScheme, g.Guarded(onResult),
                                                   g.Guarded(onError)));
        }

        public static int functionNine(IntPtr context, int loyaltyPremium, int loyaltyScheme,
                                       ResultCallback6 onResult, ErrorCallback onError)
        {
            return Call("functionNine",
                        g => Imports.functionNine(context, loyaltyPremium, loyaltyScheme,
                                                  g.Guarded(onResult), g.Guarded(onError)));
        }

        public static int functionA(IntPtr context, int loyaltyPremium, int loyaltyScheme,
                                    ResultCallback6 onResult, ErrorCallback onError)
        {
            return Call("functionA",
                        g => Imports.functionA(context, loyaltyPremium, loyaltyScheme,
                                               g.Guarded(onResult), g.Guarded(onError)));
        }

        public static int functionB(IntPtr context, int amount, int loyaltyScheme,
                                    ResultCallback6 onResult, ErrorCallback onError)
        {
            return Call("functionB",
                        g => Imports.functionB(context, amount, loyaltyScheme, g.Guarded(onResult),
                                               g.Guarded(onError)));
        }

        public static int functionC(IntPtr context, ResultCallback4 onResult, ErrorCallback onError)
        {
            return Call("functionC",
                        g => Imports.functionC(context, g.Guarded(onResult), g.Guarded(onError)));
        }

        private static int Call(string function, Func<CallbackGuard, int> invoke)
        {
            var guard = new CallbackGuard(function);
            int result;
            try
            {
                result = invoke(guard);
            }
            catch (DllNotFoundException e)
            {
                throw PosLibraryException.Refused(e, null);
            }
            catch (BadImageFormatException e)
            {
                throw PosLibraryException.Refused(e, null);
            }
            catch (EntryPointNotFoundException e)
            {
                throw PosLibraryException.Refused(e, "it has no export " + function);
            }
            return guard.Returned(result);
        }

        private static class Imports
        {
            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int initlibrary(int reserved, byte[] portName, int ecrNumber,
                                                   int operatorNumber, ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int deinitlibrary();

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int testConnection(ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionOne(IntPtr context, int amount,
                                                   ResultCallback6 onResult, ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionTwo(IntPtr context, int amount,
                                                   ResultCallback6 onResult, ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionThree(IntPtr context, int amount, int cashback,
                                                     ResultCallback7 onResult,
                                                     ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionFour(IntPtr context, int amount,
                                                    ResultCallback6 onResult,
                                                    ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionFive(IntPtr context, int amount,
                                                    ResultCallback6 onResult,
                                                    ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionSix(IntPtr context, int amount, int cashback,
                                                   ResultCallback7 onResult, ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionSeven(IntPtr context, int amount, int loyaltyPremium,
                                                     int loyaltyScheme, ResultCallback7 onResult,
                                                     ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionEight(IntPtr context, int amount, int cashback,
                                                     int loyaltyPremium, int loyaltyScheme,
                                                     ResultCallback8 onResult,
                                                     ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionNine(IntPtr context, int loyaltyPremium,
                                                    int loyaltyScheme, ResultCallback6 onResult,
                                                    ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionA(IntPtr context, int loyaltyPremium,
                                                 int loyaltyScheme, ResultCallback6 onResult,
                                                 ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionB(IntPtr context, int amount, int loyaltyScheme,
                                                 ResultCallback6 onResult, ErrorCallback onError);

            [DllImport(RuvPosNative.Library, CallingConvention = CallingConvention.Cdecl,
                       ExactSpelling = true)]
            internal static extern int functionC(IntPtr context, ResultCallback4 onResult,
                                                 ErrorCallback onError);
        }
    }

    // The guards of one export's callbacks: the delegates handed to the
    // library, kept here until it has returned, and the first exception that
    // one of the host's callbacks threw.
    internal sealed class CallbackGuard
    {
        private readonly string function;
        private readonly System.Collections.Generic.List<Delegate> handed =
            new System.Collections.Generic.List<Delegate>();
        private Exception thrown;

        public CallbackGuard(string function)
        {
            this.function = function;
        }

        private T Hand<T>(T guarded) where T : class
        {
            handed.Add((Delegate)(object)guarded);
            return guarded;
        }

        private void Run(Action callback)
        {
            try
            {
                callback();
            }
            catch (Exception e)
            {
                if (thrown == null)
                    thrown = e;
            }
        }

        public ErrorCallback Guarded(ErrorCallback callback)
        {
            if (callback == null)
                return null;
            return Hand<ErrorCallback>(text => Run(() => callback(text)));
        }

        public ResultCallback4 Guarded(ResultCallback4 callback)
        {
            if (callback == null)
                return null;
            return Hand<ResultCallback4>((c, a, b, d, e) => Run(() => callback(c, a, b, d, e)));
        }

        public ResultCallback6 Guarded(ResultCallback6 callback)
        {
            if (callback == null)
                return null;
            return Hand<ResultCallback6>(
                (c, a, b, d, e, f, g) => Run(() => callback(c, a, b, d, e, f, g)));
        }

        public ResultCallback7 Guarded(ResultCallback7 callback)
        {
            if (callback == null)
                return null;
            return Hand<ResultCallback7>(
                (c, a, b, d, e, f, g, h) => Run(() => callback(c, a, b, d, e, f, g, h)));
        }

        public ResultCallback8 Guarded(ResultCallback8 callback)
        {
            if (callback == null)
                return null;
            return Hand<ResultCallback8>(
                (c, a, b, d, e, f, g, h, i) => Run(() => callback(c, a, b, d, e, f, g, h, i)));
        }

        public int Returned(int result)
        {
            GC.KeepAlive(handed);
            if (thrown != null)
                throw new PosCallbackException(function, result, thrown);
            return result;
        }
    }

    // The library's texts: zero-terminated bytes, valid only during the
    // callback that receives them.
    public static class RuvPosText
    {
        // Unicode of the windows-1251 bytes 0x80 to 0xBF; 0x98, unassigned, is
        // U+0098 as Windows maps it. 0xC0 to 0xFF are А to я in order.
        private static readonly char[] Upper = (
            "\u0402\u0403\u201A\u0453\u201E\u2026\u2020\u2021" +
            "\u20AC\u2030\u0409\u2039\u040A\u040C\u040B\u040F" +
            "\u0452\u2018\u2019\u201C\u201D\u2022\u2013\u2014" +
            "\u0098\u2122\u0459\u203A\u045A\u045C\u045B\u045F" +
            "\u00A0\u040E\u045E\u0408\u00A4\u0490\u00A6\u00A7" +
            "\u0401\u00A9\u0404\u00AB\u00AC\u00AD\u00AE\u0407" +
            "\u00B0\u00B1\u0406\u0456\u0491\u00B5\u00B6\u00B7" +
            "\u0451\u2116\u0454\u00BB\u0458\u0405\u0455\u0457")
            .ToCharArray();

        // The bytes of a text, copied before the callback returns.
        public static byte[] Copy(IntPtr text)
        {
            if (text == IntPtr.Zero)
                return new byte[0];
            int length = 0;
            while (Marshal.ReadByte(text, length) != 0)
                ++length;
            byte[] bytes = new byte[length];
            Marshal.Copy(text, bytes, 0, length);
            return bytes;
        }

        public static string Decode(byte[] cp1251)
        {
            var text = new StringBuilder(cp1251.Length);
            foreach (byte b in cp1251)
            {
                if (b < 0x80)
                    text.Append((char)b);
                else if (b < 0xC0)
                    text.Append(Upper[b - 0x80]);
                else
                    text.Append((char)(0x0410 + (b - 0xC0))); // А to я in order
            }
            return text.ToString();
        }

        // A port name for the library: ASCII names pass unchanged, with the
        // terminating zero the library expects.
        public static byte[] Terminated(string text)
        {
            byte[] bytes = Encoding.UTF8.GetBytes(text);
            Array.Resize(ref bytes, bytes.Length + 1);
            return bytes;
        }
    }

    // A failure of the library, with its text decoded from windows-1251.
    public sealed class PosException : Exception
    {
        public PosException(string function, byte[] text)
            : base(RuvPosText.Decode(text))
        {
            Function = function;
            Text = RuvPosText.Decode(text);
            RawText = text;
        }

        // The export that failed, "functionOne".
        public string Function { get; private set; }
        // The text as the library reported it, in Unicode.
        public string Text { get; private set; }
        // The same text, its windows-1251 bytes as they came.
        public byte[] RawText { get; private set; }
    }

    // A callback handed to an export of RuvPosNative threw: the exception was
    // caught before it reached the library, the export ran to its end, and
    // Result is what it returned (1: the terminal approved, which the
    // register must not lose). InnerException is the callback's exception.
    public sealed class PosCallbackException : Exception
    {
        public PosCallbackException(string function, int result, Exception thrown)
            : base(function + " returned " + result + " but its callback threw: " +
                   thrown.Message, thrown)
        {
            Function = function;
            Result = result;
        }

        // The export whose callback threw, "functionOne".
        public string Function { get; private set; }
        // What the export returned.
        public int Result { get; private set; }
    }

    // The library could not be loaded: missing, of the other width, no
    // library at all, or without one of the exports. Nothing was sent to the
    // terminal. InnerException is the runtime's own exception.
    public sealed class PosLibraryException : Exception
    {
        private PosLibraryException(string file, int bits, string reason, Exception cause)
            : base(string.Format("the {0}-bit RuvPosInterface library could not be loaded " +
                                 "from \"{1}\" (this process is {0}-bit): {2}",
                                 bits, file, reason), cause)
        {
            LibraryFile = file;
            Bits = bits;
            Reason = reason;
        }

        // The file the runtime looks for: RuvPosInterface.dll on Windows,
        // libRuvPosInterface.so elsewhere, on the loader's search path.
        public string LibraryFile { get; private set; }
        // The width of this process, which the library must have: 32 or 64.
        public int Bits { get; private set; }
        // The loader's reason: "No such file or directory", "wrong ELF
        // class: ELFCLASS32", "%1 is not a valid Win32 application.", "it has
        // no export functionC".
        public string Reason { get; private set; }

        private static bool OnWindows
        {
            get { return Environment.OSVersion.Platform == PlatformID.Win32NT; }
        }

        internal static PosLibraryException Refused(Exception cause, string reason)
        {
            string file = OnWindows ? "RuvPosInterface.dll" : "libRuvPosInterface.so";
            return new PosLibraryException(file, IntPtr.Size * 8, reason ?? LoaderReason(file),
                                           cause);
        }

        // The runtime's exception does not say why the loader refused the
        // file, so it is asked again, by name as the runtime asked it.
        private static string LoaderReason(string file)
        {
            try
            {
                if (OnWindows)
                {
                    IntPtr module = LoadLibraryW(file);
                    if (module == IntPtr.Zero)
                        return new System.ComponentModel.Win32Exception(
                            Marshal.GetLastWin32Error()).Message;
                    FreeLibrary(module);
                }
                else
                {
                    IntPtr handle = dlopen(file, 2); // RTLD_NOW
                    if (handle == IntPtr.Zero)
                    {
                        string text = Marshal.PtrToStringAnsi(dlerror());
                        // dlerror leads with the file's name.
                        return text != null && text.StartsWith(file + ": ")
                            ? text.Substring(file.Length + 2)
                            : text;
                    }
                    dlclose(handle);
                }
                return "the runtime refused it, the system's loader did not";
            }
            catch (Exception)
            {
                return "the loader's reason could not be asked";
            }
        }

        [DllImport("kernel32", CharSet = CharSet.Unicode, SetLastError = true)]
        private static extern IntPtr LoadLibraryW(string file);

        [DllImport("kernel32")]
        private static extern bool FreeLibrary(IntPtr module);

        [DllImport("libdl.so.2")]
        private static extern IntPtr dlopen(string file, int flags);

        [DllImport("libdl.so.2")]
        private static extern IntPtr dlerror();

        [DllImport("libdl.so.2")]
        private static extern int dlclose(IntPtr handle);
    }

    // The reply of the period closing; the payments' replies add to it. Every
    // text is the terminal's field exactly as it came, at its fixed width.
    public class ClosingReply
    {
        public string TerminalId { get; internal set; }
        public string BookkeepingPeriod { get; internal set; }
        public string AuthorizationCode { get; internal set; }
        public string RetrievalReferenceNumber { get; internal set; }
    }

    // The reply of a payment. Amount, Cashback and LoyaltyPremium are null
    // when the operation's reply does not carry them. CardholderId starts with
    // its 2-digit count.
    public sealed class PaymentReply : ClosingReply
    {
        public string Amount { get; internal set; }
        public string Cashback { get; internal set; }
        public string LoyaltyPremium { get; internal set; }
        public string CardholderId { get; internal set; }
    }

    // The terminal on one serial port, as one cash register and operator.
    // The library holds one such state for the whole process: opening a
    // second PosTerminal replaces the first, whose methods then fail with
    // ObjectDisposedException. Calls from several threads are serialised.
    //
    // Dispose and Open never wait for a running dialogue, as deinitlibrary
    // and initlibrary do not: a register can close from its user-interface
    // thread while a payment waits for the terminal on a worker thread. That
    // dialogue runs to its end on the library's old state and its method
    // returns the reply or throws its PosException as it would have (its
    // callbacks stay referenced by the call, not by the terminal); a method
    // called on the new terminal meanwhile waits for it. A method called
    // after the close throws ObjectDisposedException; one that was just
    // beginning runs on what the library then holds: PosException "The
    // library is not initialized!" after a Dispose, the new terminal's port
    // after an Open.
    //
    // The class's own callbacks only copy the texts and catch everything; a
    // failure to copy is thrown after the call has returned, as
    // InvalidOperationException naming the call's result.
    public sealed class PosTerminal : IDisposable
    {
        // StateGate guards current and is held only around initlibrary and
        // deinitlibrary, which return at once; CallGate serialises the
        // dialogues and is held for a whole one.
        private static readonly object StateGate = new object();
        private static readonly object CallGate = new object();
        private static PosTerminal current;

        private PosTerminal() { }

        // initlibrary: does not touch the port; a wrong port shows in the
        // first TestConnection or operation.
        public static PosTerminal Open(string port, int ecrNumber, int operatorNumber)
        {
            if (port == null)
                throw new ArgumentNullException("port");
            lock (StateGate)
            {
                var terminal = new PosTerminal();
                var call = new Call("initlibrary", 0);
                call.Check(RuvPosNative.initlibrary(0, RuvPosText.Terminated(port), ecrNumber,
                                                    operatorNumber, call.OnError));
                current = terminal;
                return terminal;
            }
        }

        // deinitlibrary, at once even while a dialogue runs.
        public void Dispose()
        {
            lock (StateGate)
            {
                if (current != this)
                    return;
                RuvPosNative.deinitlibrary();
                current = null;
            }
        }

        // Opens the port with the line settings and closes it; sends nothing.
        public void TestConnection()
        {
            Run("testConnection", 0, c => RuvPosNative.testConnection(c.OnError));
        }

        public PaymentReply FunctionOne(int amount)
        {
            return Payment("functionOne", 6,
                c => RuvPosNative.functionOne(IntPtr.Zero, amount, c.OnResult6, c.OnError));
        }

        public PaymentReply FunctionTwo(int amount)
        {
            return Payment("functionTwo", 6,
                c => RuvPosNative.functionTwo(IntPtr.Zero, amount, c.OnResult6, c.OnError));
        }

        public PaymentReply FunctionThree(int amount, int cashback)
        {
            return Payment("functionThree", 7,
                c => RuvPosNative.functionThree(IntPtr.Zero, amount, cashback, c.OnResult7,
                                                c.OnError));
        }

        public PaymentReply FunctionFour(int amount)
        {
            return Payment("functionFour", 6,
                c => RuvPosNative.functionFour(IntPtr.Zero, amount, c.OnResult6, c.OnError));
        }

        public PaymentReply FunctionFive(int amount)
        {
            return Payment("functionFive", 6,
                c => RuvPosNative.functionFive(IntPtr.Zero, amount, c.OnResult6, c.OnError));
        }

        public PaymentReply FunctionSix(int amount, int cashback)
        {
            return Payment("functionSix", 7,
                c => RuvPosNative.functionSix(IntPtr.Zero, amount, cashback, c.OnResult7,
                                              c.OnError));
        }

        public PaymentReply FunctionSeven(int amount, int loyaltyPremium, int loyaltyScheme)
        {
            return Payment("functionSeven", 7,
                c => RuvPosNative.functionSeven(IntPtr.Zero, amount, loyaltyPremium,
                                                loyaltyScheme, c.OnResult7, c.OnError));
        }

        public PaymentReply FunctionEight(int amount, int cashback, int loyaltyPremium,
                                          int loyaltyScheme)
        {
            return Payment("functionEight", 8,
                c => RuvPosNative.functionEight(IntPtr.Zero, amount, cashback, loyaltyPremium,
                                                loyaltyScheme, c.OnResult8, c.OnError));
        }

        public PaymentReply FunctionNine(int loyaltyPremium, int loyaltyScheme)
        {
            return Payment("functionNine", 6,
                c => RuvPosNative.functionNine(IntPtr.Zero, loyaltyPremium, loyaltyScheme,
                                               c.OnResult6, c.OnError));
        }

        public PaymentReply FunctionA(int loyaltyPremium, int loyaltyScheme)
        {
            return Payment("functionA", 6,
                c => RuvPosNative.functionA(IntPtr.Zero, loyaltyPremium, loyaltyScheme,
                                            c.OnResult6, c.OnError));
        }

        public PaymentReply FunctionB(int amount, int loyaltyScheme)
        {
            return Payment("functionB", 6,
                c => RuvPosNative.functionB(IntPtr.Zero, amount, loyaltyScheme, c.OnResult6,
                                            c.OnError));
        }

        // functionC: closes the terminal's bookkeeping period.
        public ClosingReply ClosePeriod()
        {
            string[] t = Run("functionC", 4,
                c => RuvPosNative.functionC(IntPtr.Zero, c.OnResult4, c.OnError));
            return new ClosingReply
            {
                TerminalId = t[0], BookkeepingPeriod = t[1], AuthorizationCode = t[2],
                RetrievalReferenceNumber = t[3]
            };
        }

        // The texts of a payment reply: the head, one to three amounts in the
        // reply's order, the card-holder text last.
        private PaymentReply Payment(string function, int count, Func<Call, int> invoke)
        {
            string[] t = Run(function, count, invoke);
            var reply = new PaymentReply
            {
                TerminalId = t[0], BookkeepingPeriod = t[1], AuthorizationCode = t[2],
                RetrievalReferenceNumber = t[3], CardholderId = t[count - 1]
            };
            switch (function)
            {
                case "functionThree":
                case "functionSix":
                    reply.Amount = t[4];
                    reply.Cashback = t[5];
                    break;
                case "functionSeven":
                    reply.Amount = t[4];
                    reply.LoyaltyPremium = t[5];
                    break;
                case "functionEight":
                    reply.Amount = t[4];
                    reply.Cashback = t[5];
                    reply.LoyaltyPremium = t[6];
                    break;
                case "functionNine":
                case "functionA":
                    reply.LoyaltyPremium = t[4];
                    break;
                default:
                    reply.Amount = t[4];
                    break;
            }
            return reply;
        }

        private string[] Run(string function, int count, Func<Call, int> invoke)
        {
            lock (CallGate)
            {
                lock (StateGate)
                {
                    if (current != this)
                        throw new ObjectDisposedException("PosTerminal");
                }
                var call = new Call(function, count);
                call.Check(invoke(call));
                return call.Texts;
            }
        }

        // One call of the library: the delegates it calls back and what they
        // copied. The delegates are fields of this object, which stays
        // referenced until Check has run, so none is collected while the
        // library may call it.
        private sealed class Call
        {
            private readonly string function;
            private readonly int count;
            private byte[] error;
            private Exception failure;

            public readonly ErrorCallback OnError;
            public readonly ResultCallback4 OnResult4;
            public readonly ResultCallback6 OnResult6;
            public readonly ResultCallback7 OnResult7;
            public readonly ResultCallback8 OnResult8;
            public string[] Texts;

            public Call(string function, int count)
            {
                this.function = function;
                this.count = count;
                OnError = text => Guard(() => error = RuvPosText.Copy(text));
                OnResult4 = (c, a, b, d, e) => Keep(a, b, d, e);
                OnResult6 = (c, a, b, d, e, f, g) => Keep(a, b, d, e, f, g);
                OnResult7 = (c, a, b, d, e, f, g, h) => Keep(a, b, d, e, f, g, h);
                OnResult8 = (c, a, b, d, e, f, g, h, i) => Keep(a, b, d, e, f, g, h, i);
            }

            private void Keep(params IntPtr[] texts)
            {
                Guard(() =>
                {
                    var copied = new string[texts.Length];
                    for (int i = 0; i < texts.Length; ++i)
                        copied[i] = RuvPosText.Decode(RuvPosText.Copy(texts[i]));
                    Texts = copied;
                });
            }

            // Nothing thrown here may reach the library's frames.
            private void Guard(Action copy)
            {
                try
                {
                    copy();
                }
                catch (Exception e)
                {
                    failure = e;
                }
            }

            public void Check(int result)
            {
                GC.KeepAlive(this);
                // The result says whether the terminal approved, even when its
                // texts could not be copied.
                if (failure != null)
                    throw new InvalidOperationException(
                        function + " returned " + result + " but its texts could not be copied",
                        failure);
                if (result != 1)
                    throw new PosException(function, error ?? new byte[0]);
                if (count > 0 && (Texts == null || Texts.Length != count))
                    throw new InvalidOperationException(function + " returned no reply");
            }
        }
    }
}
