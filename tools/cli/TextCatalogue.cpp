/*
 * Holds a fixed table of the error texts a host can receive, and turns one such text into an
 * outcome for the money. The table is built on first use and does not change afterwards. A verdict
 * runs from the text to its row, from the row to its Money value, and from there, with the called
 * function and the register's ECR number taken into account, to an outcome name. A text that no
 * row lists takes the last row, so for an operation it ends as unknown. The README generator walks
 * the same rows in order, so their order and Markdown count as much as their texts.
 */
#include "TextCatalogue.h"

namespace ruvcli {
namespace {

// Group headings. The README generator starts a new heading whenever the group's text differs from
// that of the row before, so rows of one group must stay next to each other in the table, or their
// heading appears twice.
const char* const widths = "Width errors of the register's own numbers";
const char* const naks = "The terminal refused a message (NAK texts)";
const char* const codes = "The terminal's response codes";
const char* const ports = "Port texts";
const char* const io = "I/O texts";
const char* const refused = "Refused frames of the terminal";
const char* const state = "The library's state, and the rest";

// Values of the calls column. They are copied unchanged into a Markdown table row, hence the
// backticks; a line break or a vertical bar in any string of the table would break its row apart.
const char* const operations = "every operation";
// Narrower than `operations`: it leaves out `functionC`, which sends a period-closing request
// where the payments send an amount message.
const char* const payments = "`functionOne` ... `functionB`";

// Advice for an abort message with a listed code. It may say that a new sale can start only
// because these rows carry Money::Declined; a row that leaves the approval open needs the advice
// below instead.
const char* const declined = "The terminal broke the dialogue off; nothing was approved. Tell "
                             "the cashier; a new sale may be started.";
// Advice for rows where an approval cannot be ruled out. It must not suggest an automatic repeat,
// since the customer could then pay twice. Some Money::Unknown rows have their own wording,
// because more can be said there, as for a broken read or a period closing.
const char* const checkTerminal =
    "The terminal may have approved. Do not repeat the sale automatically: look at the "
    "terminal (its screen, its last receipt or journal) and record the payment by hand if it "
    "was approved, or sell again if it was not.";

// Where a response code can arrive: in place of the amount request, or in
// place of the reply once the amount message was acknowledged.
const char* const abortWhen =
    "the terminal sent an abort message in place of its amount request or of its reply";

// Builds the row of a response code whose text comes from an abort message and nowhere else, so
// that group, step, outcome and advice are the same for each of them. Code 98 does not fit,
// because the library gives that text by itself too, and neither does the undefined error, whose
// outcome is unknown; both are written out in the table. For code 10 the README cell becomes the
// Bulgarian text in backticks, then "(code 10): irreversible problem".
CatalogueText responseCode(const char* code, const char* text, const char* english) {
    // The values are matched to the fields of CatalogueText by position. Many neighbouring fields
    // have the same type, so two swapped strings still compile and only show up as a wrong table
    // or a wrong response code.
    return {codes, {text},     false,     nullptr,         english,
            code,  operations, abortWhen, Money::Declined, declined};
}

// Rules for a row: `shown` may be null only when `texts` has an entry, because the README then
// prints the first one; a row with several texts or with a prefix sets it, to describe them all.
// `english` and `responseCode` are read without a null check, so "none" is written as an empty
// string. The row without texts must stay last, because judge takes the last row for whatever is
// not listed.
std::vector<CatalogueText> makeCatalogue() {
    // The texts are keys compared byte for byte, so the spelling has to stay exactly as the
    // library sends it; a corrected word would make the row miss, and an operation's failure would
    // fall to the last row. The Bulgarian literals must reach the program as UTF-8, the encoding
    // callers pass in. The outcome follows from the step: a NAK to the amount message comes before
    // any approval and is NotApproved, while a failed write may be the final ACK, after the
    // approval, and is Unknown.
    return {
        {widths,
         {"EcrNumber have wrong length!"},
         false,
         nullptr,
         "",
         "",
         operations,
         "building the request for approval, before anything is written: the ECR number given "
         "to `initlibrary` has 3 or more characters (100 and up, -10 and below). Also a frame "
         "of the terminal too short to hold its ECR number",
         Money::OwnEcrOrUnknown,
         "With the register's own number wrong, nothing was sent: correct it. Otherwise it came "
         "from a frame of the terminal, which may have been its reply: check the terminal."},
        {widths,
         {"ECR not's in range!"},
         false,
         nullptr,
         "",
         "",
         operations,
         "building the request for approval, before anything is written: the ECR number is 0, "
         "99 or -1 to -9. Also the ECR number of the terminal's amount request, abort message "
         "or reply, when it reads outside 1 to 98",
         Money::OwnEcrOrUnknown,
         "With the register's own number wrong, nothing was sent: correct it. Otherwise the "
         "terminal's frame was refused, and it may have been its reply: check the terminal."},
        {widths,
         {"class SendAmount6 *: OperatorNumber have wrong length!",
          "class SendAmount8 *: OperatorNumber have wrong length!",
          "class SendAmountA *: OperatorNumber have wrong length!",
          "class SendAmountC *: OperatorNumber have wrong length!",
          "class SendAmountE *: OperatorNumber have wrong length!",
          "class SendAmountG *: OperatorNumber have wrong length!",
          "class ClosePeriodI *: OperatorNumber have wrong length!"},
         false,
         "`class SendAmount6 *: OperatorNumber have wrong length!` (`SendAmount6` in "
         "`functionOne` to `functionSix`; `SendAmount8`, `A`, `C`, `E`, `G`, `ClosePeriodI` in "
         "the others)",
         "",
         "",
         operations,
         "building the amount message or the period-closing request, after the terminal's "
         "amount request was acknowledged; nothing of the message was written. The operator "
         "number has 5 or more characters (10000 and up, -1000 and below)",
         Money::NotApproved,
         "Nothing was approved; the terminal, left waiting for the amount, gives up by itself. "
         "Correct the operator number."},
        {widths,
         {"class SendAmount8 *: LoyaltyScheme have wrong length!",
          "class SendAmountA *: LoyaltyScheme have wrong length!",
          "class SendAmountC *: LoyaltyScheme have wrong length!",
          "class SendAmountE *: LoyaltyScheme have wrong length!",
          "class SendAmountG *: LoyaltyScheme have wrong length!"},
         false,
         "`class SendAmount8 *: LoyaltyScheme have wrong length!` (and `SendAmountA`, `C`, `E`, "
         "`G`)",
         "",
         "",
         "`functionSeven` ... `functionB`",
         "building the amount message, after the terminal's amount request was acknowledged; "
         "nothing of the message was written. The loyalty scheme has 7 or more characters "
         "(1000000 and up, -100000 and below)",
         Money::NotApproved,
         "Nothing was approved. Correct the loyalty scheme."},
        {naks,
         {"class Functions *: NAK RequestApproval"},
         false,
         nullptr,
         "",
         "",
         operations,
         "the terminal answered the request for approval with a byte other than ACK",
         Money::NotApproved,
         "Nothing was approved. The terminal is busy or not ready: try again."},
        {naks,
         {"class Functions *: NAK SendAmount 4", "class Functions *: NAK SendAmount 6",
          "class Functions *: NAK SendAmount 8", "class Functions *: NAK SendAmount A",
          "class Functions *: NAK SendAmount C", "class Functions *: NAK SendAmount E",
          "class Functions *: NAK SendAmount G"},
         false,
         "`class Functions *: NAK SendAmount 4` (and `6`, `8`, `A`, `C`, `E`, `G`, the type "
         "of the operation's amount message)",
         "",
         "",
         payments,
         "the terminal answered the amount message with a byte other than ACK",
         Money::NotApproved,
         "The terminal refused the amount: nothing was approved. Run the sale again."},
        {naks,
         {"class Functions *: NAK ClosePeriod I"},
         false,
         nullptr,
         "",
         "",
         "`functionC`",
         "the terminal answered the period-closing request with a byte other than ACK",
         Money::NotApproved,
         "The period was not closed. Try again."},
        responseCode("17", "Транзакцията е спряна от потребителя!",
                     "the transaction was stopped by the user"),
        responseCode("18", "Времето за реакция на клиента изтече",
                     "the time for the client's reaction ran out"),
        responseCode("08", "Транзакцията е отхвърлена от системите на ЗАВЕЛТО",
                     "the payment operator's systems refused the transaction"),
        responseCode("10", "Необратим проблем", "irreversible problem"),
        responseCode("07", "Технически проблем", "technical problem"),
        responseCode("0D", "Различна цена", "different price"),
        responseCode("0F", "Технически проблем с сървъра на ЗАВЕЛТО",
                     "technical problem with the payment operator's server"),
        responseCode("80", "Проблем в протокола RuvPosInterface.dll -> ПОС Терминал",
                     "problem in the protocol between this library and the POS terminal"),
        responseCode("30", "Не е намерена кредитна карта", "no credit card found"),
        {codes,
         {"Не е намерен ПОС терминал"},
         false,
         nullptr,
         "no POS terminal found",
         "98",
         operations,
         "the terminal sent an abort message with code 98; and the library itself gives this "
         "text when no byte answers the request for approval within 5 s (no terminal on the "
         "port, a wrong cable, the terminal switched off)",
         Money::Declined,
         "Nothing was approved. Check that the terminal is on and connected, then sell again."},
        responseCode("99", "Времето за обратна връзка от ЗАВЕЛТО изтече!",
                     "the time for feedback from the payment operator ran out"),
        {codes,
         {"Неопределена грешка."},
         false,
         nullptr,
         "undefined error",
         "",
         operations,
         "an abort message with a code not listed above; and any frame of another type than "
         "the one expected, which the library reads as an abort message: a reply of another "
         "operation's type ends the same way",
         Money::Unknown,
         checkTerminal},
        {ports,
         {"COM порта не може да бъде инициализиран!"},
         false,
         nullptr,
         "the COM port cannot be initialised",
         "",
         "`testConnection`, every operation",
         "opening the port, before anything is written: the device does not exist, another "
         "program holds it, or it refuses 1200 baud 7E2",
         Money::NotApproved,
         "Nothing was sent. Check the port name and that no other program holds the port."},
        {ports,
         {"COM порта не може да бъде освободен!"},
         false,
         nullptr,
         "the COM port cannot be released",
         "",
         "`testConnection`, every operation",
         "closing the port after a failed dialogue; the dialogue's own text is lost. (When the "
         "dialogue completed, the reply is delivered and the result is 1.) In `testConnection`, "
         "closing the port it opened",
         Money::Unknown,
         "From `testConnection`, nothing was sent. From an operation the failure that came "
         "first is not known: check the terminal."},
        {io,
         {"read: "},
         true,
         "`read: ` and the system's text, for example `read: End of file`",
         "",
         "",
         operations,
         "any wait for the terminal: the line hung up, or the USB cable of the terminal or of "
         "its adapter was pulled (on Linux's ftdi_sio and cdc_acm at once, as `read: End of "
         "file`). Pulled before the terminal acknowledged the amount message (the first wait, "
         "the wait for the amount request), nothing was approved; pulled while the reply was "
         "awaited, the terminal may have approved. The text does not say which wait",
         Money::Unknown,
         "The terminal may have approved. Plug the cable back in; the next operation needs no "
         "new `initlibrary`. Do not repeat the sale automatically: look at the terminal (its "
         "screen, its last receipt or journal) and record the payment by hand if it was "
         "approved, or sell again if it was not."},
        {io,
         {"write: "},
         true,
         "`write: ` and the system's text",
         "",
         "",
         operations,
         "writing a frame or an ACK; the last write of a payment is the ACK of the terminal's "
         "reply, after the terminal has approved",
         Money::Unknown,
         checkTerminal},
        {refused,
         {"class Authorisation"},
         true,
         "`class Authorisation5 *: TerminalId have wrong length!` (any reply class and field, "
         "`CardholderId` when its count does not match its characters)",
         "",
         "",
         payments,
         "the terminal's reply, after the amount message was acknowledged: a field did not "
         "have its width. The library does not acknowledge the reply",
         Money::Unknown,
         checkTerminal},
        {refused,
         {"class ClosePeriodResponseJ *: "},
         true,
         "`class ClosePeriodResponseJ *: <Field> have wrong length!`",
         "",
         "",
         "`functionC`",
         "the terminal's period-closing reply: a field did not have its width",
         Money::Unknown,
         "The terminal may have closed the period: look at the terminal before closing again."},
        {refused,
         {"class AbortMessage2 *: "},
         true,
         "`class AbortMessage2 *: AbortMessage have wrong length!`",
         "",
         "",
         operations,
         "an abort message, or a frame read as one, whose code the library could not read",
         Money::Unknown,
         checkTerminal},
        {refused,
         {"invalid string position"},
         false,
         nullptr,
         "",
         "",
         operations,
         "a frame of the terminal too short to hold its fields (bytes 0x02 and 0x03 inside a "
         "frame are dropped before it is read): the amount request, an abort message or the "
         "reply",
         Money::Unknown,
         checkTerminal},
        {state,
         {"The library is not initialized!"},
         false,
         nullptr,
         "",
         "",
         "`testConnection`, every operation",
         "called before `initlibrary` or after `deinitlibrary`; nothing is opened",
         Money::NotApproved,
         "Nothing was sent. Call `initlibrary` first."},
        {state,
         {"The library is busy with another call!"},
         false,
         nullptr,
         "",
         "",
         "`testConnection`, every operation",
         "called from another thread while another call of the library runs; nothing is "
         "opened or sent",
         Money::NotApproved,
         "Nothing was sent; the other call goes on. Wait for it to end, then call again."},
        {state,
         {"Port name is missing!"},
         false,
         nullptr,
         "",
         "",
         "`initlibrary`",
         "the port name is a null pointer",
         Money::NotApproved,
         "Nothing was sent. Pass the port's name."},
        {state,
         {"Unknown exception"},
         false,
         nullptr,
         "",
         "",
         "every function with an error callback",
         "a failure that carries no text",
         Money::Unknown,
         checkTerminal},
        {state,
         {},
         false,
         "any other text, for example `std::bad_alloc` when memory ran out",
         "",
         "",
         "every function with an error callback",
         "a failure of the system under the library",
         Money::Unknown,
         checkTerminal},
    };
}

// Compares by the row's own rule, the whole text or only its beginning. With the prefix "read: ",
// six characters long, "read: End of file" matches, and the shorter "read" does not, because
// compare stops at the end of the text and finds it unequal. Whole comparison matters for code 07:
// its text is also the beginning of the text of code 0F, which comes later in the table and would
// otherwise be reported as 07.
bool matches(const CatalogueText& entry, const std::string& text) {
    for (const std::string& known : entry.texts)
        if (entry.prefix ? text.compare(0, known.size(), known) == 0 : text == known)
            return true;
    // Also the result for a row without texts, as the loop never runs. The last row is therefore
    // never found by matching, only by falling back to it.
    return false;
}

} // namespace

const std::vector<CatalogueText>& catalogue() {
    // Initialised on the first call, once even when several threads arrive together. The vector is
    // const and lives until the program ends, so references and pointers to its rows can be kept
    // without copying.
    static const std::vector<CatalogueText> table = makeCatalogue();
    return table;
}

// Returns string literals, so the caller owns nothing and Verdict can hold the bare pointer.
const char* outcomeName(Money money) {
    switch (money) {
    case Money::NotApproved:
        return "not-approved";
    case Money::Declined:
        return "declined";
    case Money::Unknown:
    // This value depends on the ECR number, which is not known here, so it gets the cautious name.
    // judge settles it before calling; a caller that passes it directly reads "unknown" even where
    // the register's own number was at fault.
    case Money::OwnEcrOrUnknown:
        break;
    }
    // Reached by the two cases that break, and by a value outside the enumeration, which thus
    // never passes for "nothing was approved". Without a default case, compilers can warn when a
    // new Money value is not handled.
    return "unknown";
}

const CatalogueText* entryFor(const std::string& utf8Text) {
    // The first matching row wins, so a new prefix placed above a more specific text would hide
    // it.
    for (const CatalogueText& entry : catalogue())
        if (matches(entry, utf8Text))
            return &entry;
    return nullptr;
}

Verdict judge(const std::string& function, const std::string& utf8Text, std::int32_t ecrNumber) {
    const CatalogueText* found = entryFor(utf8Text);
    // A text without a row borrows the last one, which brings Money::Unknown and an empty response
    // code.
    const CatalogueText& entry = found != nullptr ? *found : catalogue().back();
    Money money = entry.money;
    // This test comes first and overrides the row. Failing to release the port is Unknown in the
    // table, since an operation may have hidden an earlier failure behind it, but from
    // testConnection it becomes not-approved.
    if (function == "initlibrary" || function == "testConnection")
        money = Money::NotApproved;
    else if (money == Money::OwnEcrOrUnknown)
        money = ecrNumber >= 1 && ecrNumber <= 98 ? Money::Unknown : Money::NotApproved;
    // For "ECR not's in range!" from `functionOne`, a register number of 0 or 99 gives
    // "not-approved", as the request was stopped before anything was written. With 12 the
    // register's number was in order, so the text came from a frame of the terminal and the
    // outcome is "unknown".
    return {outcomeName(money), entry.responseCode};
}

} // namespace ruvcli
