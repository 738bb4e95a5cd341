#include "OpeningMessages.h"

#include <array>

namespace ruvpos {
namespace {

struct ResponseText {
    const char* code;
    const char* text;
};

// The terminal's response codes and the windows-1251 texts the host shows
// for them, in the order they are tried. The comments give each text in
// Latin transliteration.
constexpr std::array<ResponseText, 11> responseTexts = {{
    // Tranzaktsiyata e spryana ot potrebitelya!
    {"17", "\322\360\340\355\347\340\352\366\350\377\362\340 \345 \361\357\360\377\355\340 "
           "\356\362 \357\356\362\360\345\341\350\362\345\353\377!"},
    // Vremeto za reaktsiya na klienta izteche
    {"18", "\302\360\345\354\345\362\356 \347\340 \360\345\340\352\366\350\377 \355\340 "
           "\352\353\350\345\355\362\340 \350\347\362\345\367\345"},
    // Tranzaktsiyata e othvarlena ot sistemite na ZAVELTO
    {"08", "\322\360\340\355\347\340\352\366\350\377\362\340 \345 "
           "\356\362\365\342\372\360\353\345\355\340 \356\362 \361\350\361\362\345\354\350\362\345 "
           "\355\340 \307\300\302\305\313\322\316"},
    // Neobratim problem
    {"10", "\315\345\356\341\360\340\362\350\354 \357\360\356\341\353\345\354"},
    // Tehnicheski problem
    {"07", "\322\345\365\355\350\367\345\361\352\350 \357\360\356\341\353\345\354"},
    // Razlichna tsena
    {"0D", "\320\340\347\353\350\367\355\340 \366\345\355\340"},
    // Tehnicheski problem s sarvara na ZAVELTO
    {"0F", "\322\345\365\355\350\367\345\361\352\350 \357\360\356\341\353\345\354 \361 "
           "\361\372\360\342\372\360\340 \355\340 \307\300\302\305\313\322\316"},
    // Problem v protokola RuvPosInterface.dll -> POS Terminal
    {"80", "\317\360\356\341\353\345\354 \342 \357\360\356\362\356\352\356\353\340 "
           "RuvPosInterface.dll -> \317\316\321 \322\345\360\354\350\355\340\353"},
    // Ne e namerena kreditna karta
    {"30", "\315\345 \345 \355\340\354\345\360\345\355\340 \352\360\345\344\350\362\355\340 "
           "\352\340\360\362\340"},
    // Ne e nameren POS terminal
    {"98",
     "\315\345 \345 \355\340\354\345\360\345\355 \317\316\321 \362\345\360\354\350\355\340\353"},
    // Vremeto za obratna vrazka ot ZAVELTO izteche!
    {"99",
     "\302\360\345\354\345\362\356 \347\340 \356\341\360\340\362\355\340 \342\360\372\347\352\340 "
     "\356\362 \307\300\302\305\313\322\316 \350\347\362\345\367\345!"},
}};

// Neopredelena greshka.
constexpr const char* undefinedError =
    "\315\345\356\357\360\345\344\345\353\345\355\340 \343\360\345\370\352\340.";

} // namespace

std::string responseText(const std::string& code) {
    for (const ResponseText& row : responseTexts) {
        if (code == row.code) {
            return row.text;
        }
    }
    return undefinedError;
}

std::string AbortMessage2::getResponseText() const {
    return responseText(entry(Field::AbortMessage));
}

} // namespace ruvpos
