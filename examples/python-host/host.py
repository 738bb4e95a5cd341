#!/usr/bin/env python3
"""A cash register's payment in Python, through ctypes.

    host.py LIBRARY PORT [AMOUNT]

LIBRARY is the path of libRuvPosInterface.so (RuvPosInterface.dll on
Windows, loaded by a 32-bit Python). Sets the library up for the terminal
on PORT as cash register 1 with operator 1, asks for a payment of AMOUNT
(default 1500), prints the terminal's reply and releases the library.
Exits with 0 when the payment went through.
"""

import ctypes
import sys

# The fields of the reply to functionOne, in the order onResult gets them.
REPLY_FIELDS = ("TerminalId", "BookkeepingPeriod", "AuthorizationCode",
                "RetrievalReferenceNumber", "AMount", "CardholderId")

# Every export and both callbacks use the C calling convention (cdecl on
# 32-bit Windows), so CDLL and CFUNCTYPE fit on every platform.
ErrorCallback = ctypes.CFUNCTYPE(None, ctypes.c_char_p)
# The result callback is variadic in C. ctypes cannot declare that, but a
# callee with exactly the texts that the operation passes receives them the
# same way: context, then six texts for functionOne.
PaymentCallback = ctypes.CFUNCTYPE(None, ctypes.c_void_p,
                                   *([ctypes.c_char_p] * len(REPLY_FIELDS)))


def load(path):
    library = ctypes.CDLL(path)
    library.initlibrary.argtypes = (ctypes.c_int32, ctypes.c_char_p, ctypes.c_int32,
                                    ctypes.c_int32, ErrorCallback)
    library.initlibrary.restype = ctypes.c_int32
    library.deinitlibrary.argtypes = ()
    library.deinitlibrary.restype = ctypes.c_int32
    library.functionOne.argtypes = (ctypes.c_void_p, ctypes.c_int32, PaymentCallback,
                                    ErrorCallback)
    library.functionOne.restype = ctypes.c_int32
    return library


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    library = load(argv[1])
    amount = int(argv[3]) if len(argv) == 4 else 1500
    reply = {}

    # The texts last only during the call, so they are copied out here.
    # The library's Bulgarian texts are windows-1251.
    @ErrorCallback
    def on_error(text):
        print("payment failed:", text.decode("cp1251"), file=sys.stderr)

    @PaymentCallback
    def on_result(_context, *texts):
        reply.update(zip(REPLY_FIELDS, (t.decode("ascii", "replace") for t in texts)))

    if library.initlibrary(0, argv[2].encode(), 1, 1, on_error) != 1:
        return 1
    ok = library.functionOne(None, amount, on_result, on_error)
    library.deinitlibrary()
    for name, value in reply.items():
        print(f"{name:<26} {value}")
    return 0 if ok == 1 and len(reply) == len(REPLY_FIELDS) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
