#include "Encoding.h"

#include <cerrno>
#include <clocale>
#include <iconv.h>
#include <langinfo.h>

namespace ruvcli {
namespace {

bool isAscii(std::string_view text) {
    for (const char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    return true;
}

// Question marks for whatever iconv cannot take, so that no byte of the
// source reaches the output unconverted.
std::string asciiOnly(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (static_cast<unsigned char>(c) >= 0x80)
            c = '?';
    return out;
}

std::string convert(std::string_view cp1251, const std::string& charset) {
    if (isAscii(cp1251))
        return std::string(cp1251);
    const iconv_t converter = iconv_open((charset + "//TRANSLIT").c_str(), "CP1251");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return asciiOnly(cp1251);
    std::string in(cp1251);
    std::string out;
    char* inPtr = in.data();
    std::size_t inLeft = in.size();
    char buffer[256];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t done = iconv(converter, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer, static_cast<std::size_t>(outPtr - buffer));
        if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
            // A byte that windows-1251 leaves undefined, or a character the
            // target cannot show even approximately.
            out += '?';
            ++inPtr;
            --inLeft;
        }
    }
    iconv_close(converter);
    return out;
}

} // namespace

void useTerminalEncoding() {
    std::setlocale(LC_ALL, "");
}

std::string toTerminal(std::string_view cp1251) {
    return convert(cp1251, nl_langinfo(CODESET));
}

std::string toUtf8(std::string_view cp1251) {
    return convert(cp1251, "UTF-8");
}

void writeText(std::FILE* out, const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), out);
}

} // namespace ruvcli
