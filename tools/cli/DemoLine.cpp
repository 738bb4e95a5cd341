/*
 * Prints a recorded dialogue frame by frame. printFrames takes the frames in their recorded order,
 * asks the tap when each one passed, and writes a heading line followed by a table of the decoded
 * fields. className supplies the heading's class name from the type character. The raw bytes are
 * not printed, only their number and the last one.
 */
#include "DemoLine.h"

#include "Output.h"
#include "ruvsim/layout.hpp"

#include <cstdio>
#include <string>
#include <vector>

namespace ruvcli {

const char* className(char type) {
    switch (type) {
    case '1':
        return "RequestApproval1";
    case '2':
        return "AbortMessage2";
    case '3':
        return "AscAmount3";
    case '4':
    case '6':
        // One class builds both amount messages.
        return "SendAmount6";
    case '8':
        return "SendAmount8";
    case 'A':
        return "SendAmountA";
    case 'C':
        return "SendAmountC";
    case 'E':
        return "SendAmountE";
    case 'G':
        return "SendAmountG";
    case '5':
        return "Authorisation5";
    case '7':
        return "Authorisation7";
    case '9':
        return "Authorisation9";
    case 'B':
        return "AuthorisationB";
    case 'D':
        return "AuthorisationD";
    case 'F':
        return "AuthorisationF";
    case 'H':
        return "AuthorisationH";
    case 'I':
        return "ClosePeriodI";
    case 'J':
        return "ClosePeriodResponseJ";
    // The empty text leaves the name column blank, also for a frame whose type is 0.
    default:
        return "";
    }
}

namespace {

// Seconds with three decimals, so 1.5 s becomes "1.500"; "?" when the tap has not seen the bytes.
std::string secondsSince(LineTap::Clock::time_point start,
                         std::optional<LineTap::Clock::time_point> at) {
    if (!at)
        return "?";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", std::chrono::duration<double>(*at - start).count());
    return text;
}

} // namespace

void printFrames(const ruvsim::Dialogue& dialogue, LineTap& tap, LineTap::Clock::time_point start,
                 bool showCardholder) {
    for (const auto& frame : dialogue.frames) {
        // Call this once per frame and in order: passed() moves its search position for that side,
        // so a second call for the same frame would look beyond it.
        const std::string time = secondsSince(start, tap.passed(frame.bytes, frame.from));
        const bool fromLibrary = frame.from == ruvsim::Side::Library;
        // A type of 0 would end the C string at once and print nothing, hence the "?".
        const std::string type = frame.type != 0 ? std::string(1, frame.type) : "?";
        // The check byte is the frame's last. Without the cast to unsigned char a byte such as C5
        // could be sign-extended and print as FFFFFFC5.
        std::printf("  %7s s  %s  '%s' %-22s %2zu bytes, check %02X %s\n", time.c_str(),
                    fromLibrary ? "ECR -> terminal" : "terminal -> ECR", type.c_str(),
                    className(frame.type), frame.bytes.size(),
                    frame.bytes.empty() ? 0u : static_cast<unsigned char>(frame.bytes.back()),
                    frame.checkOk ? "ok" : "WRONG");
        std::vector<Row> rows;
        for (const auto& value : frame.fields) {
            // Card-holder text is masked before shown() converts it, as in the replies of
            // operations.
            const bool cardholder = value.field == ruvsim::Field::Cardholder;
            rows.emplace_back(
                ruvsim::fieldName(value.field),
                shown(cardholder ? cardholderText(value.text, showCardholder) : value.text));
        }
        printTable(stdout, rows, "              ");
    }
}

} // namespace ruvcli
