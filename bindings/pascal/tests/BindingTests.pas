{ A cash register in Pascal that knows only the unit RuvPosInterface, run
  against the simulated terminal with the plan of bindings/tests/dialogues.txt.

    binding-tests PORT SIMULATOR MISSING-EXPORT-LIBRARY [OTHER-WIDTH-LIBRARY]
    binding-tests --wrong-library-on-path LIBRARY PORT

  The first form has the library on the loader's search path: the unit must
  refuse a file that does not exist and the two libraries given, then load
  its own on the first call and run the dialogues, then release and open a
  terminal while a payment waits on a silent terminal that it starts itself
  with SIMULATOR. The second has a library
  without functionC there under the library's name: the first calls fail,
  and a payment goes through once the program loads LIBRARY from its file.
  Prints one line per check and exits with 1 when any failed. }
program BindingTests;

{$IFDEF FPC}
  {$MODE DELPHI}
{$ENDIF}

uses
  cthreads, cwstring, Classes, SysUtils, SyncObjs, Process, RuvPosInterface;

const
  { "Transaction stopped by the user" and "the COM port cannot be opened". }
  AbortedByUser: WideString = #$0422#$0440#$0430#$043D#$0437#$0430#$043A#$0446#$0438#$044F +
    #$0442#$0430' '#$0435' '#$0441#$043F#$0440#$044F#$043D#$0430' '#$043E#$0442' ' +
    #$043F#$043E#$0442#$0440#$0435#$0431#$0438#$0442#$0435#$043B#$044F'!';
  PortNotOpened: WideString = 'COM '#$043F#$043E#$0440#$0442#$0430' '#$043D#$0435' ' +
    #$043C#$043E#$0436#$0435' '#$0434#$0430' '#$0431#$044A#$0434#$0435' ' +
    #$0438#$043D#$0438#$0446#$0438#$0430#$043B#$0438#$0437#$0438#$0440#$0430#$043D'!';

type
  TFailingCall = procedure(Terminal: TRuvPosTerminal);
  TLoadingCall = procedure(const Argument: string);

var
  Failures: Integer = 0;
  Terminal: TRuvPosTerminal;
  RawError: AnsiString;
  ResultCalled: Boolean;

procedure Check(const What: string; const Expected, Actual: WideString);
begin
  if Expected = Actual then
    WriteLn('ok   ', What)
  else
  begin
    Inc(Failures);
    WriteLn('FAIL ', What, ': expected <', UTF8Encode(Expected), '>, got <',
      UTF8Encode(Actual), '>');
  end;
end;

procedure Contains(const What, Part, Text: string);
begin
  if Pos(Part, Text) > 0 then
    WriteLn('ok   ', What)
  else
  begin
    Inc(Failures);
    WriteLn('FAIL ', What, ': <', Part, '> not in <', Text, '>');
  end;
end;

function Amount(Value: Integer): AnsiString;
begin
  Result := AnsiString(Format('%.12d', [Value]));
end;

procedure Head(const What: string; const TerminalId, Period, Authorization,
  Reference: AnsiString);
begin
  Check(What + ' TerminalId', 'T0000042', WideString(TerminalId));
  Check(What + ' BookkeepingPeriod', '000777', WideString(Period));
  Check(What + ' AuthorizationCode', 'XY1234', WideString(Authorization));
  Check(What + ' RetrievalReferenceNumber', '123456789012345', WideString(Reference));
end;

{ The amounts that the reply echoes; an empty text for one it does not carry. }
procedure Payment(const What: string; const Reply: TRuvPaymentReply;
  const AmountText, CashbackText, PremiumText: AnsiString);
begin
  Head(What, Reply.TerminalId, Reply.BookkeepingPeriod, Reply.AuthorizationCode,
    Reply.RetrievalReferenceNumber);
  Check(What + ' Amount', WideString(AmountText), WideString(Reply.Amount));
  Check(What + ' Cashback', WideString(CashbackText), WideString(Reply.Cashback));
  Check(What + ' LoyaltyPremium', WideString(PremiumText), WideString(Reply.LoyaltyPremium));
  Check(What + ' CardholderId', '164111111111111111', WideString(Reply.CardholderId));
end;

procedure Fails(const What: string; const FunctionName: AnsiString; const Text: WideString;
  Call: TFailingCall);
begin
  try
    Call(Terminal);
    Check(What + ' fails', 'ERuvPosError', 'success');
  except
    on E: ERuvPosError do
    begin
      Check(What + ' function', WideString(FunctionName), WideString(E.FunctionName));
      Check(What + ' text', Text, E.Text);
    end;
  end;
end;

procedure RefusedApproval(P: TRuvPosTerminal);
begin
  P.FunctionOne(1500);
end;

procedure AbortedReply(P: TRuvPosTerminal);
begin
  P.FunctionEight(1500, 200, 30, 7);
end;

procedure RefusedReply(P: TRuvPosTerminal);
begin
  P.FunctionThree(1500, 200);
end;

procedure RefusedAmount(P: TRuvPosTerminal);
begin
  P.FunctionSeven(1500, 30, 7);
end;

procedure Connect(P: TRuvPosTerminal);
begin
  P.TestConnection;
end;

{ The unit's own table against the run-time library's windows-1251, which
  cwstring takes from iconv; iconv has no character for the unassigned $98. }
procedure Decoding;
var
  Bytes: RawByteString;
  B: Integer;
begin
  Bytes := '';
  for B := $80 to $FF do
    if B <> $98 then
      Bytes := Bytes + AnsiChar(B);
  SetCodePage(Bytes, 1251, False);
  Check('windows-1251 decoding of every upper byte', WideString(UnicodeString(Bytes)),
    RuvDecode1251(Bytes));
end;

procedure Operations;
var
  Closing: TRuvClosingReply;
begin
  { Each operation its own numbers, so that a number passed in the wrong
    place shows in the echoed reply. }
  Payment('functionOne', Terminal.FunctionOne(101), Amount(101), '', '');
  Payment('functionTwo', Terminal.FunctionTwo(102), Amount(102), '', '');
  Payment('functionThree', Terminal.FunctionThree(103, 13), Amount(103), Amount(13), '');
  Payment('functionFour', Terminal.FunctionFour(104), Amount(104), '', '');
  Payment('functionFive', Terminal.FunctionFive(105), Amount(105), '', '');
  Payment('functionSix', Terminal.FunctionSix(106, 16), Amount(106), Amount(16), '');
  Payment('functionSeven', Terminal.FunctionSeven(107, 27, 7), Amount(107), '', Amount(27));
  Payment('functionEight', Terminal.FunctionEight(108, 18, 28, 8), Amount(108), Amount(18),
    Amount(28));
  Payment('functionNine', Terminal.FunctionNine(29, 9), '', '', Amount(29));
  Payment('functionA', Terminal.FunctionA(30, 10), '', '', Amount(30));
  Payment('functionB', Terminal.FunctionB(111, 11), Amount(111), '', '');
  Closing := Terminal.ClosePeriod;
  Head('functionC', Closing.TerminalId, Closing.BookkeepingPeriod, Closing.AuthorizationCode,
    Closing.RetrievalReferenceNumber);
end;

procedure FailuresThenPayments;
var
  Closing: TRuvClosingReply;
begin
  Fails('refused request for approval', 'functionOne', 'class Functions *: NAK RequestApproval',
    RefusedApproval);
  Payment('payment after the refusal', Terminal.FunctionOne(1500), Amount(1500), '', '');

  Fails('abort in place of the reply', 'functionEight', AbortedByUser, AbortedReply);
  Payment('payment after the abort', Terminal.FunctionEight(1500, 200, 30, 7), Amount(1500),
    Amount(200), Amount(30));

  Fails('refused reply', 'functionThree',
    'class Authorisation7 *: CardholderId have wrong length!', RefusedReply);
  Closing := Terminal.ClosePeriod;
  Head('closing after the refused reply', Closing.TerminalId, Closing.BookkeepingPeriod,
    Closing.AuthorizationCode, Closing.RetrievalReferenceNumber);

  Fails('refused amount message', 'functionSeven', 'class Functions *: NAK SendAmount 8',
    RefusedAmount);
  Payment('payment after the refused amount', Terminal.FunctionSeven(1500, 30, 7), Amount(1500),
    '', Amount(30));
end;

procedure RecordError(Text: PAnsiChar); cdecl;
begin
  RawError := RuvCopyText(Text);
end;

procedure RecordResult(Context: Pointer; T1, T2, T3, T4, T5, T6: PAnsiChar); cdecl;
begin
  ResultCalled := True;
end;

type
  EThrown = class(Exception);

procedure RaisingResult(Context: Pointer; T1, T2, T3, T4, T5, T6: PAnsiChar); cdecl;
begin
  raise EThrown.Create('raised by the program''s callback');
end;

procedure RaisingError(Text: PAnsiChar); cdecl;
begin
  raise EThrown.Create('raised by the program''s callback');
end;

{ A program's callback that raises, handed to an export directly: the
  exception must not unwind through the library, which would keep its claim
  and its port (every later call refused as busy), and the program learns
  both the exception and that the terminal approved. }
procedure RaisingCallbacks;
var
  Outcome, RaisedClass, FunctionName: string;
  Returned: Integer;
begin
  Outcome := 'success';
  RaisedClass := '';
  FunctionName := '';
  Returned := -1;
  try
    functionOne(nil, 1500, RaisingResult, RaisingError);
  except
    on E: ERuvPosCallbackError do
    begin
      Outcome := E.ClassName;
      FunctionName := string(E.FunctionName);
      Returned := E.Returned;
      RaisedClass := E.Raised.ClassName;
    end;
    on E: Exception do
      Outcome := E.ClassName;
  end;
  Check('a raising onResult gives ERuvPosCallbackError', 'ERuvPosCallbackError',
    WideString(Outcome));
  Check('its export', 'functionOne', WideString(FunctionName));
  Check('its result: the terminal approved', '1', WideString(IntToStr(Returned)));
  Check('its exception is the callback''s', 'EThrown', WideString(RaisedClass));
  Payment('payment after the raising callback', Terminal.FunctionOne(1501), Amount(1501), '', '');
end;

{ Call(Argument) must raise ERuvPosLoadError for FileName, from the export
  FunctionName, with every one of Parts in its message. }
procedure LoadRefused(const What: string; Call: TLoadingCall; const Argument: string;
  const FunctionName: AnsiString; const FileName: string; const Parts: array of string);
var
  I: Integer;
begin
  try
    Call(Argument);
    Check(What + ' fails', 'ERuvPosLoadError', 'success');
  except
    on E: ERuvPosLoadError do
    begin
      Check(What + ' function', WideString(FunctionName), WideString(E.FunctionName));
      Check(What + ' file', WideString(FileName), WideString(E.LibraryFile));
      for I := 0 to High(Parts) do
        Contains(What + ' says ' + Parts[I], Parts[I], E.Message);
    end;
  end;
end;

procedure LoadFile(const FileName: string);
begin
  TRuvPosTerminal.Load(FileName);
end;

procedure OpenPort(const Port: string);
begin
  TRuvPosTerminal.Open(AnsiString(Port), 1, 1).Free;
end;

procedure PlainPayment(const Ignored: string);
begin
  functionOne(nil, 1500, RecordResult, RecordError);
end;

function Width: string;
begin
  Result := IntToStr(SizeOf(Pointer) * 8) + '-bit';
end;

{ Whether a library of FileName's name is mapped into this process. }
function Mapped(const FileName: string): Boolean;
var
  Maps: TextFile;
  Line: string;
begin
  Result := False;
  AssignFile(Maps, '/proc/self/maps');
  Reset(Maps);
  try
    while not Eof(Maps) do
    begin
      ReadLn(Maps, Line);
      if Pos(ExtractFileName(FileName), Line) > 0 then
        Result := True;
    end;
  finally
    CloseFile(Maps);
  end;
end;

{ Before anything has loaded the library. Each refusal leaves nothing
  loaded, so the next file is tried afresh. }
procedure Refusals(const MissingExport, OtherWidth: string);
var
  Absent: string;
begin
  Absent := ExtractFilePath(ParamStr(0)) + 'no-such-directory/' + RuvPosLibrary;
  LoadRefused('a library file that does not exist', LoadFile, Absent, '', Absent,
    [Absent, Width, 'No such file or directory']);
  LoadRefused('a library without functionC', LoadFile, MissingExport, '', MissingExport,
    [MissingExport, Width, 'no export functionC']);
  Check('the library without functionC is unloaded', 'False',
    WideString(BoolToStr(Mapped(MissingExport), True)));
  if OtherWidth <> '' then
    LoadRefused('a library of the other width', LoadFile, OtherWidth, '', OtherWidth,
      [OtherWidth, Width, 'wrong ELF class']);
end;

{ The first form of the program, up to the dialogues: the refusals, then the
  library from the search path. A Load of another file is refused then and
  changes nothing for the calls that follow. }
procedure LoadedFromSearchPath(const Port, MissingExport, OtherWidth: string);
begin
  Refusals(MissingExport, OtherWidth);
  Terminal := TRuvPosTerminal.Open(AnsiString(Port), 1, 1);
  LoadRefused('a second library once one is loaded', LoadFile, MissingExport, '', MissingExport,
    ['already loaded from "' + RuvPosLibrary + '"']);
end;

{ The second form: the search path has the wrong library. }
procedure WrongLibraryOnPath(const LibraryFile, Port: string);
begin
  LoadRefused('initlibrary with the wrong library', OpenPort, Port, 'initlibrary',
    RuvPosLibrary, [RuvPosLibrary, Width, 'no export functionC']);
  ResultCalled := False;
  LoadRefused('functionOne with the wrong library', PlainPayment, '', 'functionOne',
    RuvPosLibrary, [RuvPosLibrary, Width, 'no export functionC']);
  Check('functionOne with the wrong library calls no onResult', 'False',
    WideString(BoolToStr(ResultCalled, True)));
  TRuvPosTerminal.Load(LibraryFile);
  Terminal := TRuvPosTerminal.Open(AnsiString(Port), 1, 1);
  try
    Payment('payment once the library is loaded', Terminal.FunctionOne(1500), Amount(1500), '',
      '');
  finally
    Terminal.Free;
  end;
end;

procedure WithoutTerminal;
var
  First: TRuvPosTerminal;
  Refused: Boolean;
begin
  Terminal := TRuvPosTerminal.Open('/dev/ruvpos-no-such-port', 1, 1);
  try
    Fails('port that does not exist', 'testConnection', PortNotOpened, Connect);
  finally
    Terminal.Free;
  end;

  ResultCalled := False;
  Check('functionOne before initlibrary returns', '0',
    WideString(IntToStr(functionOne(nil, 1500, RecordResult, RecordError))));
  Check('functionOne before initlibrary reports', 'The library is not initialized!',
    WideString(RawError));
  Check('functionOne before initlibrary calls no onResult', 'False',
    WideString(BoolToStr(ResultCalled, True)));

  First := TRuvPosTerminal.Open('/dev/ruvpos-no-such-port', 1, 1);
  Terminal := TRuvPosTerminal.Open('/dev/ruvpos-no-such-port', 2, 1);
  Refused := False;
  try
    First.TestConnection;
  except
    on ERuvPosReleased do
      Refused := True;
  end;
  Check('a replaced terminal refuses calls', 'True', WideString(BoolToStr(Refused, True)));
  First.Free;
  Terminal.Free;
end;

type
  { A payment on a thread of its own, and how it ended. }
  TPaymentThread = class(TThread)
  protected
    procedure Execute; override;
  public
    Payer: TRuvPosTerminal;
    Ended: TEvent;
    Outcome: string;
    FailedFunction: AnsiString;
    FailureText: WideString;
  end;

  { Releases one terminal and opens another. }
  TCloseAndOpenThread = class(TThread)
  protected
    procedure Execute; override;
  public
    Closed: TRuvPosTerminal;
    Opened: TRuvPosTerminal;
    Ended: TEvent;
  end;

procedure TPaymentThread.Execute;
begin
  try
    Payer.FunctionOne(1500);
    Outcome := 'success';
  except
    on E: ERuvPosError do
    begin
      Outcome := 'ERuvPosError';
      FailedFunction := E.FunctionName;
      FailureText := E.Text;
    end;
    on E: Exception do
      Outcome := E.ClassName;
  end;
  Ended.SetEvent;
end;

procedure TCloseAndOpenThread.Execute;
begin
  Closed.Free;
  Opened := TRuvPosTerminal.Open('/dev/ruvpos-no-such-port', 2, 1);
  Ended.SetEvent;
end;

{ A line of the simulator's output, without its end. }
function ReadLine(Output: TStream; out Line: string): Boolean;
var
  C: Char;
begin
  Line := '';
  while Output.Read(C, 1) = 1 do
  begin
    if C = #10 then
      Exit(True);
    Line := Line + C;
  end;
  Result := Line <> '';
end;

{ A terminal that acknowledges the amount message and never sends its
  reply. The simulator runs without the line-settings shim that this
  program was started with. }
function SilentTerminal(const Simulator: string; out Port: string): TProcess;
begin
  Result := TProcess.Create(nil);
  Result.Executable := 'env';
  Result.Parameters.Add('-u');
  Result.Parameters.Add('LD_PRELOAD');
  Result.Parameters.Add(Simulator);
  Result.Parameters.Add('--pty');
  Result.Parameters.Add('--fault');
  Result.Parameters.Add('reply:silence');
  Result.Parameters.Add('--trace');
  Result.Options := [poUsePipes];
  Result.Execute;
  ReadLine(Result.Output, Port);
end;

{ Whether the library has written to the terminal: its dialogue has begun. }
function LibraryWrote(Terminal: TProcess): Boolean;
var
  Line: string;
begin
  while ReadLine(Terminal.Output, Line) do
    if Pos('ECR->POS', Line) > 0 then
      Exit(True);
  Result := False;
end;

{ Free and a second Open while a payment waits on the silent terminal return
  without waiting for it; the payment ends with the library's error, through
  its callbacks, once the terminal hangs up. }
procedure CloseDuringCall(const Simulator: string);
var
  Silent: TProcess;
  Port: string;
  Payment: TPaymentThread;
  CloseAndOpen: TCloseAndOpenThread;
  Returned: Boolean;
begin
  Silent := SilentTerminal(Simulator, Port);
  Payment := TPaymentThread.Create(True);
  Payment.Payer := TRuvPosTerminal.Open(AnsiString(Port), 1, 1);
  Payment.Ended := TEvent.Create(nil, True, False, '');
  Payment.Start;
  Check('the library wrote to the silent terminal', 'True',
    WideString(BoolToStr(LibraryWrote(Silent), True)));

  CloseAndOpen := TCloseAndOpenThread.Create(True);
  CloseAndOpen.Closed := Payment.Payer;
  CloseAndOpen.Ended := TEvent.Create(nil, True, False, '');
  CloseAndOpen.Start;
  { Far longer than they take; without the fix they wait for ever. }
  Returned := CloseAndOpen.Ended.WaitFor(20000) = wrSignaled;
  Check('Free and Open return while the payment runs', 'True',
    WideString(BoolToStr(Returned, True)));
  Check('the payment still runs', 'True',
    WideString(BoolToStr(Payment.Ended.WaitFor(0) = wrTimeout, True)));

  Silent.CloseInput;
  Silent.WaitOnExit;
  Check('the payment ends once the terminal hangs up', 'True',
    WideString(BoolToStr(Payment.Ended.WaitFor(60000) = wrSignaled, True)));
  Payment.WaitFor;
  Check('it ends with ERuvPosError', 'ERuvPosError', WideString(Payment.Outcome));
  Check('of functionOne', 'functionOne', WideString(Payment.FailedFunction));
  Check('with the library''s text', 'True',
    WideString(BoolToStr(Payment.FailureText <> '', True)));
  CloseAndOpen.WaitFor;
  Terminal := CloseAndOpen.Opened;
  try
    Fails('the terminal opened during the payment', 'testConnection', PortNotOpened, Connect);
  finally
    Terminal.Free;
  end;
  Payment.Ended.Free;
  Payment.Free;
  CloseAndOpen.Ended.Free;
  CloseAndOpen.Free;
  Silent.Free;
end;

begin
  if (ParamCount = 3) and (ParamStr(1) = '--wrong-library-on-path') then
    WrongLibraryOnPath(ParamStr(2), ParamStr(3))
  else if (ParamCount = 3) or (ParamCount = 4) then
  begin
    Decoding;
    LoadedFromSearchPath(ParamStr(1), ParamStr(3), ParamStr(4));
    try
      Terminal.TestConnection;
      Operations;
      FailuresThenPayments;
      RaisingCallbacks;
    finally
      Terminal.Free;
    end;
    WithoutTerminal;
    CloseDuringCall(ParamStr(2));
  end
  else
  begin
    WriteLn(ErrOutput,
      'usage: binding-tests PORT SIMULATOR MISSING-EXPORT-LIBRARY [OTHER-WIDTH-LIBRARY]');
    WriteLn(ErrOutput, '       binding-tests --wrong-library-on-path LIBRARY PORT');
    Halt(2);
  end;
  if Failures = 0 then
    WriteLn('all checks passed')
  else
  begin
    WriteLn(Failures, ' checks failed');
    Halt(1);
  end;
end.
