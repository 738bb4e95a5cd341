{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}
{ RuvPosInterface for Delphi and Free Pascal: add this one unit to a project.

  Two layers:
   - the fifteen exports of the library, declared as the C header declares
     them, for programs that want the plain calls;
   - TRuvPosTerminal, a small class that runs one operation per method,
     returns the terminal's reply as a record and raises ERuvPosError on
     failure.

  On Windows the library is RuvPosInterface.dll of the program's width: the
  32-bit DLL for a Win32 program, the 64-bit one for a Win64 program.
  Elsewhere it is libRuvPosInterface.so.

  The unit loads the library at run time, not through the program's import
  table: a program whose library is missing or of the other width still
  starts, and the first call that needs the library raises ERuvPosLoadError,
  which says which file was tried, which width the program needs and why the
  loader refused it. TRuvPosTerminal.Load loads it before that, from the
  loader's search path or from a given file.

  The traps this unit is written around:
   - The library and its callbacks use the C calling convention: every
     declaration and every callback type says cdecl; Delphi's default
     (register) and stdcall both break the stack.
   - The result callback is variadic in C, which Pascal cannot declare. A
     procedure with exactly the operation's number of PAnsiChar parameters
     receives them the same way under cdecl, so there is one callback type
     per reply length (4, 6, 7 and 8 texts).
   - The texts are windows-1251 bytes, valid only during the callback. They
     are copied as bytes (AnsiString) before the callback returns and decoded
     by this unit's own table, whatever the program's code page.
   - A Pascal exception must not unwind through the library's C++ frames
     (the 32-bit DLL has no structured exception handlers, and a Pascal
     exception would jump over the library's cleanup: its port and its
     claim would stay taken). The exports below hand the library guards
     that call the program's callbacks inside try..except; what a callback
     raises is raised again as ERuvPosCallbackError after the library has
     returned. TRuvPosTerminal's own callbacks only copy texts and catch
     everything. A callback must not leave by any other jump (longjmp).
   - Integer is 32 bits in every Delphi and in Free Pascal's Delphi mode,
     as the library's int32_t numbers are. }
unit RuvPosInterface;

interface

{ Windows comes first so that SyncObjs' TCriticalSection is the one meant. }
uses
  {$IFNDEF FPC}{$IFDEF MSWINDOWS}Windows, {$ENDIF}{$ENDIF}SysUtils, SyncObjs
  {$IFDEF FPC}, dynlibs{$ENDIF};

const
{$IFDEF MSWINDOWS}
  RuvPosLibrary = 'RuvPosInterface.dll';
{$ELSE}
  RuvPosLibrary = 'libRuvPosInterface.so';
{$ENDIF}

type
  TRuvErrorCallback = procedure(Text: PAnsiChar); cdecl;
  { functionC: TerminalId, BookkeepingPeriod, AuthorizationCode,
    RetrievalReferenceNumber. }
  TRuvResultCallback4 = procedure(Context: Pointer; T1, T2, T3, T4: PAnsiChar); cdecl;
  { functionOne, Two, Four, Five, Nine, A, B: the head, one amount,
    CardholderId. }
  TRuvResultCallback6 = procedure(Context: Pointer; T1, T2, T3, T4, T5, T6: PAnsiChar); cdecl;
  { functionThree, Six, Seven: the head, two amounts, CardholderId. }
  TRuvResultCallback7 = procedure(Context: Pointer; T1, T2, T3, T4, T5, T6,
    T7: PAnsiChar); cdecl;
  { functionEight: the head, AMount, Cashback, LoyaltyPremium, CardholderId. }
  TRuvResultCallback8 = procedure(Context: Pointer; T1, T2, T3, T4, T5, T6, T7,
    T8: PAnsiChar); cdecl;

{ The exports. Each returns 1 on success and 0 on failure, calls its
  callbacks on the calling thread before it returns, and must not run at the
  same time as another one. Each loads the library first when nothing has
  loaded it yet, and raises ERuvPosLoadError when it cannot. An exception
  raised in a callback is caught before it reaches the library and raised
  again, as ERuvPosCallbackError, once the library has returned. }
function initlibrary(Reserved: Integer; PortName: PAnsiChar; EcrNumber,
  OperatorNumber: Integer; OnError: TRuvErrorCallback): Integer; cdecl;
function deinitlibrary: Integer; cdecl;
function testConnection(OnError: TRuvErrorCallback): Integer; cdecl;
function functionOne(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
  OnError: TRuvErrorCallback): Integer; cdecl;
function functionTwo(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
  OnError: TRuvErrorCallback): Integer; cdecl;
function functionThree(Context: Pointer; Amount, Cashback: Integer;
  OnResult: TRuvResultCallback7; OnError: TRuvErrorCallback): Integer; cdecl;
function functionFour(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
  OnError: TRuvErrorCallback): Integer; cdecl;
function functionFive(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
  OnError: TRuvErrorCallback): Integer; cdecl;
function functionSix(Context: Pointer; Amount, Cashback: Integer;
  OnResult: TRuvResultCallback7; OnError: TRuvErrorCallback): Integer; cdecl;
function functionSeven(Context: Pointer; Amount, LoyaltyPremium, LoyaltyScheme: Integer;
  OnResult: TRuvResultCallback7; OnError: TRuvErrorCallback): Integer; cdecl;
function functionEight(Context: Pointer; Amount, Cashback, LoyaltyPremium,
  LoyaltyScheme: Integer; OnResult: TRuvResultCallback8;
  OnError: TRuvErrorCallback): Integer; cdecl;
function functionNine(Context: Pointer; LoyaltyPremium, LoyaltyScheme: Integer;
  OnResult: TRuvResultCallback6; OnError: TRuvErrorCallback): Integer; cdecl;
function functionA(Context: Pointer; LoyaltyPremium, LoyaltyScheme: Integer;
  OnResult: TRuvResultCallback6; OnError: TRuvErrorCallback): Integer; cdecl;
function functionB(Context: Pointer; Amount, LoyaltyScheme: Integer;
  OnResult: TRuvResultCallback6; OnError: TRuvErrorCallback): Integer; cdecl;
function functionC(Context: Pointer; OnResult: TRuvResultCallback4;
  OnError: TRuvErrorCallback): Integer; cdecl;

type
  { A failure of the library. Message is the text in the program's own
    string type: Unicode in Delphi 2009 and later, UTF-8 in Free Pascal, the
    windows-1251 bytes in older Delphi (right on a Bulgarian Windows). }
  ERuvPosError = class(Exception)
  private
    FFunctionName: AnsiString;
    FText: WideString;
    FRawText: AnsiString;
  public
    constructor CreateFor(const AFunctionName, ARawText: AnsiString);
    { The export that failed, 'functionOne'. }
    property FunctionName: AnsiString read FFunctionName;
    { The library's text in Unicode. }
    property Text: WideString read FText;
    { The same text, its windows-1251 bytes as they came. }
    property RawText: AnsiString read FRawText;
  end;

  { The library could not be loaded: the file is missing, of the other
    width, or not this library (an export missing). Nothing was sent to the
    terminal and nothing stays loaded: a later call or Load tries again.
    FunctionName is the export whose call tried to load it, empty for
    TRuvPosTerminal.Load; Text is Message in Unicode, RawText is empty. }
  ERuvPosLoadError = class(ERuvPosError)
  private
    FLibraryFile: string;
  public
    constructor CreateLoad(const AFunctionName: AnsiString; const ALibraryFile,
      AMessage: string);
    { The file tried, as given to the loader. }
    property LibraryFile: string read FLibraryFile;
  end;

  { A call on a TRuvPosTerminal that was released, or replaced by a newer
    one: the library holds only one state per process. }
  ERuvPosReleased = class(Exception);

  { A callback handed to one of the exports raised an exception: it was
    caught before it reached the library, the export ran to its end, and
    Returned is what it returned (1: the terminal approved, which the
    program must not lose). Raised is the callback's exception, owned by
    this one. Not an ERuvPosError: the call itself may have succeeded. }
  ERuvPosCallbackError = class(Exception)
  private
    FFunctionName: AnsiString;
    FReturned: Integer;
    FRaised: TObject;
  public
    constructor CreateFor(const AFunctionName: AnsiString; AReturned: Integer;
      ARaised: TObject);
    destructor Destroy; override;
    { The export whose callback raised, 'functionOne'. }
    property FunctionName: AnsiString read FFunctionName;
    property Returned: Integer read FReturned;
    property Raised: TObject read FRaised;
  end;

  { Every text is the terminal's field exactly as it came, at its width. }
  TRuvClosingReply = record
    TerminalId, BookkeepingPeriod, AuthorizationCode, RetrievalReferenceNumber: AnsiString;
  end;

  { Amount, Cashback and LoyaltyPremium are empty when the operation's reply
    does not carry them; CardholderId starts with its 2-digit count. }
  TRuvPaymentReply = record
    TerminalId, BookkeepingPeriod, AuthorizationCode, RetrievalReferenceNumber: AnsiString;
    Amount, Cashback, LoyaltyPremium: AnsiString;
    CardholderId: AnsiString;
  end;

  { The terminal on one serial port, as one cash register and operator.
    Creating a second one replaces the first, whose methods then raise
    ERuvPosReleased. Calls from several threads are serialised.

    Free and Open never wait for a running dialogue, as deinitlibrary and
    initlibrary do not: a register can release the terminal from its main
    thread while a payment waits for the terminal on a worker thread. That
    dialogue runs to its end on the library's old state, and its method
    returns the reply or raises its ERuvPosError as it would have; a method
    called on the new terminal meanwhile waits for it. A method called after
    the release raises ERuvPosReleased; one that was just beginning runs on
    what the library then holds: ERuvPosError "The library is not
    initialized!" after a release, the new terminal's port after an Open. }
  TRuvPosTerminal = class
  private
    procedure Enter;
    procedure Run(const FunctionName: AnsiString; Returned: Integer);
    function Closing(Returned: Integer): TRuvClosingReply;
    function Payment(const FunctionName: AnsiString; Count: Integer;
      Returned: Integer): TRuvPaymentReply;
  public
    { Loads the library for the whole program and resolves all fifteen
      exports, or raises ERuvPosLoadError. FileName empty: RuvPosLibrary from
      the loader's search path, which the first call does by itself anyway.
      Once loaded, the library stays: a Load of another file is refused,
      with the loaded one untouched. }
    class procedure Load(const FileName: string = '');
    { initlibrary. It does not touch the port: a wrong port shows in the
      first TestConnection or operation. }
    constructor Open(const Port: AnsiString; EcrNumber, OperatorNumber: Integer);
    { deinitlibrary, at once even while a dialogue runs. }
    destructor Destroy; override;
    { Opens the port with the line settings and closes it; sends nothing. }
    procedure TestConnection;
    function FunctionOne(Amount: Integer): TRuvPaymentReply;
    function FunctionTwo(Amount: Integer): TRuvPaymentReply;
    function FunctionThree(Amount, Cashback: Integer): TRuvPaymentReply;
    function FunctionFour(Amount: Integer): TRuvPaymentReply;
    function FunctionFive(Amount: Integer): TRuvPaymentReply;
    function FunctionSix(Amount, Cashback: Integer): TRuvPaymentReply;
    function FunctionSeven(Amount, LoyaltyPremium, LoyaltyScheme: Integer): TRuvPaymentReply;
    function FunctionEight(Amount, Cashback, LoyaltyPremium,
      LoyaltyScheme: Integer): TRuvPaymentReply;
    function FunctionNine(LoyaltyPremium, LoyaltyScheme: Integer): TRuvPaymentReply;
    function FunctionA(LoyaltyPremium, LoyaltyScheme: Integer): TRuvPaymentReply;
    function FunctionB(Amount, LoyaltyScheme: Integer): TRuvPaymentReply;
    { functionC: closes the terminal's bookkeeping period. }
    function ClosePeriod: TRuvClosingReply;
  end;

{ The bytes of a zero-terminated text of the library. }
function RuvCopyText(Text: PAnsiChar): AnsiString;
{ A windows-1251 text in Unicode. }
function RuvDecode1251(const Bytes: AnsiString): WideString;

implementation

const
  { Unicode of the windows-1251 bytes $80 to $BF; $98, unassigned, is U+0098
    as Windows maps it. The bytes $C0 to $FF are the letters from $0410 on,
    in order. }
  Upper1251: array[$80..$BF] of Word = (
    $0402, $0403, $201A, $0453, $201E, $2026, $2020, $2021,
    $20AC, $2030, $0409, $2039, $040A, $040C, $040B, $040F,
    $0452, $2018, $2019, $201C, $201D, $2022, $2013, $2014,
    $0098, $2122, $0459, $203A, $045A, $045C, $045B, $045F,
    $00A0, $040E, $045E, $0408, $00A4, $0490, $00A6, $00A7,
    $0401, $00A9, $0404, $00AB, $00AC, $00AD, $00AE, $0407,
    $00B0, $00B1, $0406, $0456, $0491, $00B5, $00B6, $00B7,
    $0451, $2116, $0454, $00BB, $0458, $0405, $0455, $0457);

type
  { The exports, resolved by name in this order. }
  TRuvExport = (xInitLibrary, xDeinitLibrary, xTestConnection, xFunctionOne, xFunctionTwo,
    xFunctionThree, xFunctionFour, xFunctionFive, xFunctionSix, xFunctionSeven,
    xFunctionEight, xFunctionNine, xFunctionA, xFunctionB, xFunctionC);
  TRuvEntries = array[TRuvExport] of Pointer;

  TInitLibrary = function(Reserved: Integer; PortName: PAnsiChar; EcrNumber,
    OperatorNumber: Integer; OnError: TRuvErrorCallback): Integer; cdecl;
  TDeinitLibrary = function: Integer; cdecl;
  TTestConnection = function(OnError: TRuvErrorCallback): Integer; cdecl;
  { functionOne, Two, Four, Five. }
  TAmountCall = function(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
    OnError: TRuvErrorCallback): Integer; cdecl;
  { functionThree, Six. }
  TCashbackCall = function(Context: Pointer; Amount, Cashback: Integer;
    OnResult: TRuvResultCallback7; OnError: TRuvErrorCallback): Integer; cdecl;
  TFunctionSeven = function(Context: Pointer; Amount, LoyaltyPremium, LoyaltyScheme: Integer;
    OnResult: TRuvResultCallback7; OnError: TRuvErrorCallback): Integer; cdecl;
  TFunctionEight = function(Context: Pointer; Amount, Cashback, LoyaltyPremium,
    LoyaltyScheme: Integer; OnResult: TRuvResultCallback8;
    OnError: TRuvErrorCallback): Integer; cdecl;
  { functionNine, A, B. }
  TTwoNumberCall = function(Context: Pointer; First, Second: Integer;
    OnResult: TRuvResultCallback6; OnError: TRuvErrorCallback): Integer; cdecl;
  TFunctionC = function(Context: Pointer; OnResult: TRuvResultCallback4;
    OnError: TRuvErrorCallback): Integer; cdecl;

{$IFDEF FPC}
  TLibraryHandle = TLibHandle;
{$ELSE}
  TLibraryHandle = HMODULE;
{$ENDIF}

const
  ExportNames: array[TRuvExport] of AnsiString = ('initlibrary', 'deinitlibrary',
    'testConnection', 'functionOne', 'functionTwo', 'functionThree', 'functionFour',
    'functionFive', 'functionSix', 'functionSeven', 'functionEight', 'functionNine',
    'functionA', 'functionB', 'functionC');

type
  { What the callbacks of the running call copied. Only touched under
    CallGate. }
  TCallState = record
    Error: AnsiString;
    Texts: array[0..7] of AnsiString;
    Count: Integer;
    CallbackFailed: Boolean;
  end;

var
  { StateGate guards Current and OpenError and is held only around
    initlibrary and deinitlibrary, which return at once even during a
    dialogue; CallGate serialises the dialogues and is held for a whole one.
    Open and Destroy never take CallGate, so they never wait for the
    terminal, and initlibrary's text has a place of its own so that it does
    not land in the running dialogue's State. }
  StateGate: TCriticalSection;
  CallGate: TCriticalSection;
  Current: TRuvPosTerminal;
  State: TCallState;
  OpenError: AnsiString;
  { The library, once loaded: its handle, the file it came from and the
    address of every export. Only touched under LoadGate, which is held just
    for the load and never during a call, so a call that waits for the
    terminal does not hold up another thread's call, which the library
    refuses as it always did. }
  LoadGate: TCriticalSection;
  Loaded: TLibraryHandle;
  LoadedFile: string;
  Entries: TRuvEntries;

{ The loader: Free Pascal's dynlibs (LoadLibrary and GetProcAddress on
  Windows, dlopen and dlsym elsewhere), the Windows API in Delphi for
  Windows, SysUtils' own in Delphi elsewhere. SafeLoadLibrary keeps Windows
  from showing its error box for a missing or broken file. Reason is the
  loader's own words for a refusal, empty where it gives none. }
function OpenLibrary(const FileName: string; out Reason: string): TLibraryHandle;
begin
  Result := SafeLoadLibrary(FileName);
  Reason := '';
{$IFDEF FPC}
  if Result = 0 then
    Reason := GetLoadErrorStr;
{$ELSE}
{$IFDEF MSWINDOWS}
  if Result = 0 then
    Reason := SysErrorMessage(GetLastError);
{$ENDIF}
{$ENDIF}
end;

function FindExport(Handle: TLibraryHandle; const Name: AnsiString): Pointer;
begin
{$IFDEF FPC}
  Result := GetProcedureAddress(Handle, Name);
{$ELSE}
{$IFDEF MSWINDOWS}
  Result := GetProcAddress(Handle, PAnsiChar(Name));
{$ELSE}
  Result := GetProcAddress(Handle, PChar(string(Name)));
{$ENDIF}
{$ENDIF}
end;

procedure CloseLibrary(Handle: TLibraryHandle);
begin
{$IFDEF FPC}
  UnloadLibrary(Handle);
{$ELSE}
  FreeLibrary(Handle);
{$ENDIF}
end;

{ Why FileName cannot serve: the width the program needs and the cause. }
function LoadFailure(const FileName, Cause: string): string;
var
  Bits: Integer;
begin
  Bits := SizeOf(Pointer) * 8;
  Result := Format('the %d-bit RuvPosInterface library could not be loaded from "%s" ' +
    '(this program is %d-bit)', [Bits, FileName, Bits]);
  if Cause <> '' then
    Result := Result + ': ' + Cause;
end;

{ Loads FileName and resolves every export, or raises and keeps nothing.
  Under LoadGate. }
procedure LoadFrom(const FunctionName: AnsiString; const FileName: string);
var
  Handle: TLibraryHandle;
  Reason: string;
  Found: TRuvEntries;
  Which: TRuvExport;
begin
  Handle := OpenLibrary(FileName, Reason);
  if Handle = 0 then
    raise ERuvPosLoadError.CreateLoad(FunctionName, FileName, LoadFailure(FileName, Reason));
  for Which := Low(TRuvExport) to High(TRuvExport) do
  begin
    Found[Which] := FindExport(Handle, ExportNames[Which]);
    if Found[Which] = nil then
    begin
      CloseLibrary(Handle);
      raise ERuvPosLoadError.CreateLoad(FunctionName, FileName,
        LoadFailure(FileName, 'it has no export ' + string(ExportNames[Which])));
    end;
  end;
  Entries := Found;
  LoadedFile := FileName;
  Loaded := Handle;
end;

{ The address of an export, the library loaded from the search path when
  nothing has loaded it yet. }
function Entry(Which: TRuvExport): Pointer;
begin
  LoadGate.Enter;
  try
    if Loaded = 0 then
      LoadFrom(ExportNames[Which], RuvPosLibrary);
    Result := Entries[Which];
  finally
    LoadGate.Leave;
  end;
end;

{ The guards of the program's callbacks. Each export puts the callbacks it
  was given in these threadvars (the library calls them on the calling
  thread, before it returns) and hands the library the guards below, which
  call them inside try..except: an exception raised in a callback is caught
  there, never unwinds through the library's frames, and the callback
  returns to the library as if it had ended normally. Once the library has
  returned, the first such exception is raised as ERuvPosCallbackError. A
  callback may call the library again: each export keeps the threadvars of
  the one around it and puts them back. }
threadvar
  HostError: TRuvErrorCallback;
  HostResult4: TRuvResultCallback4;
  HostResult6: TRuvResultCallback6;
  HostResult7: TRuvResultCallback7;
  HostResult8: TRuvResultCallback8;
  HostRaised: Pointer;

type
  TShield = record
    Error: TRuvErrorCallback;
    Result4: TRuvResultCallback4;
    Result6: TRuvResultCallback6;
    Result7: TRuvResultCallback7;
    Result8: TRuvResultCallback8;
    Raised: Pointer;
  end;

procedure Shield(out Saved: TShield);
begin
  Saved.Error := HostError;
  Saved.Result4 := HostResult4;
  Saved.Result6 := HostResult6;
  Saved.Result7 := HostResult7;
  Saved.Result8 := HostResult8;
  Saved.Raised := HostRaised;
  HostRaised := nil;
end;

{ Puts back the callbacks of the export around this one and raises what a
  callback of this one raised; otherwise Returned. }
function Unshield(const Saved: TShield; const FunctionName: AnsiString;
  Returned: Integer): Integer;
var
  Raised: Pointer;
begin
  Raised := HostRaised;
  HostError := Saved.Error;
  HostResult4 := Saved.Result4;
  HostResult6 := Saved.Result6;
  HostResult7 := Saved.Result7;
  HostResult8 := Saved.Result8;
  HostRaised := Saved.Raised;
  if Raised <> nil then
    raise ERuvPosCallbackError.CreateFor(FunctionName, Returned, TObject(Raised));
  Result := Returned;
end;

{ Keeps the exception being handled, the first of the call only; called in
  an except block. }
procedure KeepRaised;
begin
  if HostRaised = nil then
    HostRaised := AcquireExceptionObject;
end;

procedure GuardError(Text: PAnsiChar); cdecl;
begin
  try
    HostError(Text);
  except
    KeepRaised;
  end;
end;

procedure GuardResult4(Context: Pointer; T1, T2, T3, T4: PAnsiChar); cdecl;
begin
  try
    HostResult4(Context, T1, T2, T3, T4);
  except
    KeepRaised;
  end;
end;

procedure GuardResult6(Context: Pointer; T1, T2, T3, T4, T5, T6: PAnsiChar); cdecl;
begin
  try
    HostResult6(Context, T1, T2, T3, T4, T5, T6);
  except
    KeepRaised;
  end;
end;

procedure GuardResult7(Context: Pointer; T1, T2, T3, T4, T5, T6, T7: PAnsiChar); cdecl;
begin
  try
    HostResult7(Context, T1, T2, T3, T4, T5, T6, T7);
  except
    KeepRaised;
  end;
end;

procedure GuardResult8(Context: Pointer; T1, T2, T3, T4, T5, T6, T7, T8: PAnsiChar); cdecl;
begin
  try
    HostResult8(Context, T1, T2, T3, T4, T5, T6, T7, T8);
  except
    KeepRaised;
  end;
end;

{ The guard to hand the library for a callback; nil stays nil. }
function GuardedError(OnError: TRuvErrorCallback): TRuvErrorCallback;
begin
  HostError := OnError;
  Result := nil;
  if Assigned(OnError) then
    Result := GuardError;
end;

function Guarded4(OnResult: TRuvResultCallback4): TRuvResultCallback4;
begin
  HostResult4 := OnResult;
  Result := nil;
  if Assigned(OnResult) then
    Result := GuardResult4;
end;

function Guarded6(OnResult: TRuvResultCallback6): TRuvResultCallback6;
begin
  HostResult6 := OnResult;
  Result := nil;
  if Assigned(OnResult) then
    Result := GuardResult6;
end;

function Guarded7(OnResult: TRuvResultCallback7): TRuvResultCallback7;
begin
  HostResult7 := OnResult;
  Result := nil;
  if Assigned(OnResult) then
    Result := GuardResult7;
end;

function Guarded8(OnResult: TRuvResultCallback8): TRuvResultCallback8;
begin
  HostResult8 := OnResult;
  Result := nil;
  if Assigned(OnResult) then
    Result := GuardResult8;
end;

function initlibrary(Reserved: Integer; PortName: PAnsiChar; EcrNumber,
  OperatorNumber: Integer; OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TInitLibrary;
  Saved: TShield;
begin
  Call := TInitLibrary(Entry(xInitLibrary));
  Shield(Saved);
  Result := Unshield(Saved, 'initlibrary', Call(Reserved, PortName, EcrNumber, OperatorNumber,
    GuardedError(OnError)));
end;

function deinitlibrary: Integer; cdecl;
var
  Call: TDeinitLibrary;
  Saved: TShield;
begin
  Call := TDeinitLibrary(Entry(xDeinitLibrary));
  Shield(Saved);
  Result := Unshield(Saved, 'deinitlibrary', Call());
end;

function testConnection(OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TTestConnection;
  Saved: TShield;
begin
  Call := TTestConnection(Entry(xTestConnection));
  Shield(Saved);
  Result := Unshield(Saved, 'testConnection', Call(GuardedError(OnError)));
end;

function functionOne(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
  OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TAmountCall;
  Saved: TShield;
begin
  Call := TAmountCall(Entry(xFunctionOne));
  Shield(Saved);
  Result := Unshield(Saved, 'functionOne', Call(Context, Amount, Guarded6(OnResult),
    GuardedError(OnError)));
end;

function functionTwo(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
  OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TAmountCall;
  Saved: TShield;
begin
  Call := TAmountCall(Entry(xFunctionTwo));
  Shield(Saved);
  Result := Unshield(Saved, 'functionTwo', Call(Context, Amount, Guarded6(OnResult),
    GuardedError(OnError)));
end;

function functionThree(Context: Pointer; Amount, Cashback: Integer;
  OnResult: TRuvResultCallback7; OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TCashbackCall;
  Saved: TShield;
begin
  Call := TCashbackCall(Entry(xFunctionThree));
  Shield(Saved);
  Result := Unshield(Saved, 'functionThree', Call(Context, Amount, Cashback, Guarded7(OnResult),
    GuardedError(OnError)));
end;

function functionFour(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
  OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TAmountCall;
  Saved: TShield;
begin
  Call := TAmountCall(Entry(xFunctionFour));
  Shield(Saved);
  Result := Unshield(Saved, 'functionFour', Call(Context, Amount, Guarded6(OnResult),
    GuardedError(OnError)));
end;

function functionFive(Context: Pointer; Amount: Integer; OnResult: TRuvResultCallback6;
  OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TAmountCall;
  Saved: TShield;
begin
  Call := TAmountCall(Entry(xFunctionFive));
  Shield(Saved);
  Result := Unshield(Saved, 'functionFive', Call(Context, Amount, Guarded6(OnResult),
    GuardedError(OnError)));
end;

function functionSix(Context: Pointer; Amount, Cashback: Integer;
  OnResult: TRuvResultCallback7; OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TCashbackCall;
  Saved: TShield;
begin
  Call := TCashbackCall(Entry(xFunctionSix));
  Shield(Saved);
  Result := Unshield(Saved, 'functionSix', Call(Context, Amount, Cashback, Guarded7(OnResult),
    GuardedError(OnError)));
end;

function functionSeven(Context: Pointer; Amount, LoyaltyPremium, LoyaltyScheme: Integer;
  OnResult: TRuvResultCallback7; OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TFunctionSeven;
  Saved: TShield;
begin
  Call := TFunctionSeven(Entry(xFunctionSeven));
  Shield(Saved);
  Result := Unshield(Saved, 'functionSeven', Call(Context, Amount, LoyaltyPremium, LoyaltyScheme,
    Guarded7(OnResult), GuardedError(OnError)));
end;

function functionEight(Context: Pointer; Amount, Cashback, LoyaltyPremium,
  LoyaltyScheme: Integer; OnResult: TRuvResultCallback8;
  OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TFunctionEight;
  Saved: TShield;
begin
  Call := TFunctionEight(Entry(xFunctionEight));
  Shield(Saved);
  Result := Unshield(Saved, 'functionEight', Call(Context, Amount, Cashback, LoyaltyPremium,
    LoyaltyScheme, Guarded8(OnResult), GuardedError(OnError)));
end;

function functionNine(Context: Pointer; LoyaltyPremium, LoyaltyScheme: Integer;
  OnResult: TRuvResultCallback6; OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TTwoNumberCall;
  Saved: TShield;
begin
  Call := TTwoNumberCall(Entry(xFunctionNine));
  Shield(Saved);
  Result := Unshield(Saved, 'functionNine', Call(Context, LoyaltyPremium, LoyaltyScheme,
    Guarded6(OnResult), GuardedError(OnError)));
end;

function functionA(Context: Pointer; LoyaltyPremium, LoyaltyScheme: Integer;
  OnResult: TRuvResultCallback6; OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TTwoNumberCall;
  Saved: TShield;
begin
  Call := TTwoNumberCall(Entry(xFunctionA));
  Shield(Saved);
  Result := Unshield(Saved, 'functionA', Call(Context, LoyaltyPremium, LoyaltyScheme,
    Guarded6(OnResult), GuardedError(OnError)));
end;

function functionB(Context: Pointer; Amount, LoyaltyScheme: Integer;
  OnResult: TRuvResultCallback6; OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TTwoNumberCall;
  Saved: TShield;
begin
  Call := TTwoNumberCall(Entry(xFunctionB));
  Shield(Saved);
  Result := Unshield(Saved, 'functionB', Call(Context, Amount, LoyaltyScheme, Guarded6(OnResult),
    GuardedError(OnError)));
end;

function functionC(Context: Pointer; OnResult: TRuvResultCallback4;
  OnError: TRuvErrorCallback): Integer; cdecl;
var
  Call: TFunctionC;
  Saved: TShield;
begin
  Call := TFunctionC(Entry(xFunctionC));
  Shield(Saved);
  Result := Unshield(Saved, 'functionC', Call(Context, Guarded4(OnResult), GuardedError(OnError)));
end;

function RuvCopyText(Text: PAnsiChar): AnsiString;
var
  Count: Integer;
begin
  Result := '';
  if Text = nil then
    Exit;
  Count := 0;
  while Text[Count] <> #0 do
    Inc(Count);
  SetString(Result, Text, Count);
end;

function RuvDecode1251(const Bytes: AnsiString): WideString;
var
  I: Integer;
  B: Byte;
begin
  SetLength(Result, Length(Bytes));
  for I := 1 to Length(Bytes) do
  begin
    B := Ord(Bytes[I]);
    if B < $80 then
      Result[I] := WideChar(B)
    else if B < $C0 then
      Result[I] := WideChar(Upper1251[B])
    else
      Result[I] := WideChar($0410 + B - $C0);
  end;
end;

{ Nothing raised in a callback may reach the library's frames. }
procedure OnError(Text: PAnsiChar); cdecl;
begin
  try
    State.Error := RuvCopyText(Text);
  except
    State.CallbackFailed := True;
  end;
end;

procedure OnOpenError(Text: PAnsiChar); cdecl;
begin
  try
    OpenError := RuvCopyText(Text);
  except
    OpenError := '';
  end;
end;

procedure Keep(const Texts: array of PAnsiChar);
var
  I: Integer;
begin
  try
    for I := 0 to High(Texts) do
      State.Texts[I] := RuvCopyText(Texts[I]);
    State.Count := Length(Texts);
  except
    State.CallbackFailed := True;
  end;
end;

procedure OnResult4(Context: Pointer; T1, T2, T3, T4: PAnsiChar); cdecl;
begin
  Keep([T1, T2, T3, T4]);
end;

procedure OnResult6(Context: Pointer; T1, T2, T3, T4, T5, T6: PAnsiChar); cdecl;
begin
  Keep([T1, T2, T3, T4, T5, T6]);
end;

procedure OnResult7(Context: Pointer; T1, T2, T3, T4, T5, T6, T7: PAnsiChar); cdecl;
begin
  Keep([T1, T2, T3, T4, T5, T6, T7]);
end;

procedure OnResult8(Context: Pointer; T1, T2, T3, T4, T5, T6, T7, T8: PAnsiChar); cdecl;
begin
  Keep([T1, T2, T3, T4, T5, T6, T7, T8]);
end;

procedure ResetState;
var
  I: Integer;
begin
  State.Error := '';
  for I := 0 to High(State.Texts) do
    State.Texts[I] := '';
  State.Count := 0;
  State.CallbackFailed := False;
end;

{ The state of the call that just returned: raises its failure. }
procedure CheckCall(const FunctionName: AnsiString; Returned, Count: Integer);
begin
  { The result says whether the terminal approved, even when its texts could
    not be copied. }
  if State.CallbackFailed then
    raise Exception.Create(string(FunctionName) + ' returned ' + IntToStr(Returned) +
      ' but its texts could not be copied');
  if Returned <> 1 then
    raise ERuvPosError.CreateFor(FunctionName, State.Error);
  if State.Count <> Count then
    raise Exception.Create(string(FunctionName) + ' returned no reply');
end;

constructor ERuvPosError.CreateFor(const AFunctionName, ARawText: AnsiString);
begin
  FFunctionName := AFunctionName;
  FRawText := ARawText;
  FText := RuvDecode1251(ARawText);
{$IFDEF UNICODE}
  inherited Create(FText);
{$ELSE}
{$IFDEF FPC}
  inherited Create(UTF8Encode(FText));
{$ELSE}
  inherited Create(ARawText);
{$ENDIF}
{$ENDIF}
end;

constructor ERuvPosCallbackError.CreateFor(const AFunctionName: AnsiString; AReturned: Integer;
  ARaised: TObject);
var
  Why: string;
begin
  Why := ARaised.ClassName;
  if ARaised is Exception then
    Why := Why + ': ' + Exception(ARaised).Message;
  inherited Create(Format('%s returned %d but its callback raised %s',
    [string(AFunctionName), AReturned, Why]));
  FFunctionName := AFunctionName;
  FReturned := AReturned;
  FRaised := ARaised;
end;

destructor ERuvPosCallbackError.Destroy;
begin
  FRaised.Free;
  inherited Destroy;
end;

constructor ERuvPosLoadError.CreateLoad(const AFunctionName: AnsiString; const ALibraryFile,
  AMessage: string);
begin
  inherited Create(AMessage);
  FFunctionName := AFunctionName;
  FText := WideString(AMessage);
  FLibraryFile := ALibraryFile;
end;

class procedure TRuvPosTerminal.Load(const FileName: string);
begin
  LoadGate.Enter;
  try
    if Loaded = 0 then
    begin
      if FileName = '' then
        LoadFrom('', RuvPosLibrary)
      else
        LoadFrom('', FileName);
    end
    else if (FileName <> '') and (FileName <> LoadedFile) then
      raise ERuvPosLoadError.CreateLoad('', FileName, Format('the RuvPosInterface library ' +
        'is already loaded from "%s"; "%s" is not loaded in its place', [LoadedFile, FileName]));
  finally
    LoadGate.Leave;
  end;
end;

constructor TRuvPosTerminal.Open(const Port: AnsiString; EcrNumber, OperatorNumber: Integer);
begin
  inherited Create;
  StateGate.Enter;
  try
    OpenError := '';
    if initlibrary(0, PAnsiChar(Port), EcrNumber, OperatorNumber, OnOpenError) <> 1 then
      raise ERuvPosError.CreateFor('initlibrary', OpenError);
    Current := Self;
  finally
    StateGate.Leave;
  end;
end;

destructor TRuvPosTerminal.Destroy;
begin
  StateGate.Enter;
  try
    if Current = Self then
    begin
      deinitlibrary;
      Current := nil;
    end;
  finally
    StateGate.Leave;
  end;
  inherited Destroy;
end;

{ Every operation: Enter, then the library's call as the argument of Run,
  Payment or Closing, which check what it left and leave the gate. The
  library is loaded by then (Open loaded it, and it stays), so the call
  itself cannot raise. The exports are named with the unit, as Pascal does
  not tell functionOne from the method FunctionOne. }
procedure TRuvPosTerminal.Enter;
var
  Released: Boolean;
begin
  CallGate.Enter;
  StateGate.Enter;
  Released := Current <> Self;
  StateGate.Leave;
  if Released then
  begin
    CallGate.Leave;
    raise ERuvPosReleased.Create('this terminal was released or replaced');
  end;
  ResetState;
end;

procedure TRuvPosTerminal.Run(const FunctionName: AnsiString; Returned: Integer);
begin
  try
    CheckCall(FunctionName, Returned, 0);
  finally
    CallGate.Leave;
  end;
end;

function TRuvPosTerminal.Closing(Returned: Integer): TRuvClosingReply;
var
  Reply: TRuvClosingReply;
begin
  try
    CheckCall('functionC', Returned, 4);
    Reply.TerminalId := State.Texts[0];
    Reply.BookkeepingPeriod := State.Texts[1];
    Reply.AuthorizationCode := State.Texts[2];
    Reply.RetrievalReferenceNumber := State.Texts[3];
  finally
    CallGate.Leave;
  end;
  Closing := Reply;
end;

{ The texts of a payment reply: the head, one to three amounts in the
  reply's order, the card-holder text last. }
function TRuvPosTerminal.Payment(const FunctionName: AnsiString; Count: Integer;
  Returned: Integer): TRuvPaymentReply;
var
  Reply: TRuvPaymentReply;
begin
  try
    CheckCall(FunctionName, Returned, Count);
    Reply.TerminalId := State.Texts[0];
    Reply.BookkeepingPeriod := State.Texts[1];
    Reply.AuthorizationCode := State.Texts[2];
    Reply.RetrievalReferenceNumber := State.Texts[3];
    Reply.Amount := '';
    Reply.Cashback := '';
    Reply.LoyaltyPremium := '';
    Reply.CardholderId := State.Texts[Count - 1];
    if (FunctionName = 'functionThree') or (FunctionName = 'functionSix') then
    begin
      Reply.Amount := State.Texts[4];
      Reply.Cashback := State.Texts[5];
    end
    else if FunctionName = 'functionSeven' then
    begin
      Reply.Amount := State.Texts[4];
      Reply.LoyaltyPremium := State.Texts[5];
    end
    else if FunctionName = 'functionEight' then
    begin
      Reply.Amount := State.Texts[4];
      Reply.Cashback := State.Texts[5];
      Reply.LoyaltyPremium := State.Texts[6];
    end
    else if (FunctionName = 'functionNine') or (FunctionName = 'functionA') then
      Reply.LoyaltyPremium := State.Texts[4]
    else
      Reply.Amount := State.Texts[4];
  finally
    CallGate.Leave;
  end;
  Payment := Reply;
end;

procedure TRuvPosTerminal.TestConnection;
begin
  Enter;
  Run('testConnection', RuvPosInterface.testConnection(OnError));
end;

function TRuvPosTerminal.FunctionOne(Amount: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionOne', 6, RuvPosInterface.functionOne(nil, Amount, OnResult6, OnError));
end;

function TRuvPosTerminal.FunctionTwo(Amount: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionTwo', 6, RuvPosInterface.functionTwo(nil, Amount, OnResult6, OnError));
end;

function TRuvPosTerminal.FunctionThree(Amount, Cashback: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionThree', 7,
    RuvPosInterface.functionThree(nil, Amount, Cashback, OnResult7, OnError));
end;

function TRuvPosTerminal.FunctionFour(Amount: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionFour', 6,
    RuvPosInterface.functionFour(nil, Amount, OnResult6, OnError));
end;

function TRuvPosTerminal.FunctionFive(Amount: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionFive', 6,
    RuvPosInterface.functionFive(nil, Amount, OnResult6, OnError));
end;

function TRuvPosTerminal.FunctionSix(Amount, Cashback: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionSix', 7,
    RuvPosInterface.functionSix(nil, Amount, Cashback, OnResult7, OnError));
end;

function TRuvPosTerminal.FunctionSeven(Amount, LoyaltyPremium,
  LoyaltyScheme: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionSeven', 7,
    RuvPosInterface.functionSeven(nil, Amount, LoyaltyPremium, LoyaltyScheme, OnResult7, OnError));
end;

function TRuvPosTerminal.FunctionEight(Amount, Cashback, LoyaltyPremium,
  LoyaltyScheme: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionEight', 8,
    RuvPosInterface.functionEight(nil, Amount, Cashback, LoyaltyPremium, LoyaltyScheme,
      OnResult8, OnError));
end;

function TRuvPosTerminal.FunctionNine(LoyaltyPremium, LoyaltyScheme: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionNine', 6,
    RuvPosInterface.functionNine(nil, LoyaltyPremium, LoyaltyScheme, OnResult6, OnError));
end;

function TRuvPosTerminal.FunctionA(LoyaltyPremium, LoyaltyScheme: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionA', 6,
    RuvPosInterface.functionA(nil, LoyaltyPremium, LoyaltyScheme, OnResult6, OnError));
end;

function TRuvPosTerminal.FunctionB(Amount, LoyaltyScheme: Integer): TRuvPaymentReply;
begin
  Enter;
  Result := Payment('functionB', 6,
    RuvPosInterface.functionB(nil, Amount, LoyaltyScheme, OnResult6, OnError));
end;

function TRuvPosTerminal.ClosePeriod: TRuvClosingReply;
begin
  Enter;
  Result := Closing(RuvPosInterface.functionC(nil, OnResult4, OnError));
end;

{ The library is not unloaded when the program ends: a thread may still be
  inside one of its calls, and the system releases it with the process. }
initialization
  StateGate := TCriticalSection.Create;
  CallGate := TCriticalSection.Create;
  LoadGate := TCriticalSection.Create;

finalization
  LoadGate.Free;
  CallGate.Free;
  StateGate.Free;

end.
